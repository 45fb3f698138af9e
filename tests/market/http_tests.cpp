/*
 * Tests the plain HTTP GET helpers against a loopback httplib server that is started fresh for
 * each fixture test, and also against a raw socket peer, the online check and the tick timer.
 * SetUp registers one handler per path, binds to a free loopback port and waits until the
 * listening thread is running. TearDown stops the server and joins that thread, so every request
 * must end inside its test. Each test calls HttpGetText or an HttpClient on Url(path) and checks
 * either the exact body returned or that Error or RequestCancelled is thrown.
 */
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/error.h"
#include "market/hosts.h"
#include "market/http.h"

namespace qelvaro {
namespace {

// A loopback server whose answers each test sets up.
class HttpServer : public ::testing::Test {
protected:
    // Handlers are all registered before binding. The wait loop at the end keeps a test from
    // connecting before listen_after_bind has started accepting.
    void SetUp() override {
        server_.set_tcp_nodelay(true);
        server_.Get("/body", [](const httplib::Request&, httplib::Response& res) {
            // The explicit length of 11 keeps the embedded NUL byte, so the test can check that
            // the body comes back as raw bytes and is not cut short as a C string.
            res.set_content(std::string("\xc6\xd6\xb7\xa2\0\xff tail", 11), "text/plain");
        });
        // Status 200 with no content: success must give an empty string rather than an error.
        server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        // A success status other than 200 must still return the body.
        server_.Get("/created", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_content("made", "text/plain");
        });
        // The test expects this redirect to fail rather than be followed to /body.
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/body"); });
        server_.Get("/error", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("oops", "text/plain");
        });
        // Counts the requests and echoes the method, the version and the names of the headers the
        // client sent. The four address entries that httplib adds on its own side are left out, so
        // only what came over the wire shows.
        server_.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            std::string names;
            for (const auto& [name, value] : req.headers) {
                if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                    names += name + ";";
            }
            res.set_content(req.method + " " + req.version + " " + names, "text/plain");
        });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // 1500 ms is longer than the 300 ms timeout used below and than the 100 ms delay
            // before the stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        // Keeps sending until the client hangs up.
        server_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            // Each call writes another 64 KiB block and returns the result of sink.write, so the
            // body only ends once the write fails after the client has hung up.
            res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'x');
                return sink.write(block.data(), block.size());
            });
        });
        server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            // 1099511627776 is the same figure as std::size_t{1} << 40 below, so the declared
            // length and the provider's length agree on a body far larger than any real answer.
            res.set_header("Content-Length", "1099511627776");
            res.set_content_provider(
                std::size_t{1} << 40, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                    static const std::string block(64 * 1024, 'x');
                    return sink.write(block.data(), block.size());
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks, so it runs on its own thread until TearDown calls stop.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // stop must come first: it makes listen_after_bind return, and without it the join would
        // never finish.
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Atomic because the handler runs on a server thread while the test thread reads the count.
    std::atomic<int> requests_{0};
};

TEST_F(HttpServer, ReturnsTheBodyByteForByteOnSuccess) {
    // The same 11 bytes, NUL included, must come back unchanged.
    EXPECT_EQ(HttpGetText(Url("/body")), std::string("\xc6\xd6\xb7\xa2\0\xff tail", 11));
    EXPECT_EQ(HttpGetText(Url("/empty")), "");
    EXPECT_EQ(HttpGetText(Url("/created")), "made");
}

TEST_F(HttpServer, RedirectsAndErrorStatusesFail) {
    // A redirect, a server error and the library's 404 for a path with no handler must all throw
    // Error.
    for (const char* path : {"/moved", "/error", "/no-such-path"}) {
        EXPECT_THROW(HttpGetText(Url(path)), Error) << path;
    }
}

TEST_F(HttpServer, SendsOnePlainGetWithoutHeadersOfItsOwn) {
    const std::string answer = HttpGetText(Url("/headers"));
    // Exactly one request arrived, so the helper sent no retry and no request before it.
    EXPECT_EQ(requests_.load(), 1);
    // rfind at position 0 checks the prefix: the method is GET and the version HTTP/1.1.
    EXPECT_EQ(answer.rfind("GET HTTP/1.1 ", 0), 0u) << answer;
    for (const char* header : {"User-Agent", "Referer", "Cookie", "Accept-Encoding"}) {
        EXPECT_EQ(answer.find(header), std::string::npos) << answer;
    }
}

TEST_F(HttpServer, OneClientServesSeveralRequests) {
    // The same client makes three calls. The Error on the second call must not stop the third from
    // working.
    HttpClient client;
    EXPECT_EQ(client.GetText(Url("/created")), "made");
    EXPECT_THROW(client.GetText(Url("/error")), Error);
    EXPECT_EQ(client.GetText(Url("/body")).size(), 11u);
}

TEST_F(HttpServer, AServerThatDoesNotAnswerInTimeFails) {
    // The second value, 300, is much shorter than the 1500 ms that /slow sleeps, so the call has
    // to give up before the answer arrives.
    HttpClient client(HttpTimeouts{1000, 300});
    EXPECT_THROW(client.GetText(Url("/slow")), Error);
}

// A stop requested while a request waits for a slow answer (1.5 s) gives the request up: the
// answer never arrives. A client whose stop was requested sends nothing more.
TEST_F(HttpServer, AStopGivesUpTheRequestUnderWay) {
    std::stop_source stop;
    // The second timeout is 600000, so only the stop can end the wait on /slow within the test.
    HttpClient client(HttpTimeouts{1000, 600'000}, stop.get_token());
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    EXPECT_THROW(client.GetText(Url("/slow")), RequestCancelled);
    stopper.join();
    // The token stays stopped, so even the fast /created path throws RequestCancelled without
    // being served.
    EXPECT_THROW(client.GetText(Url("/created")), RequestCancelled);
}

// A server that never stops sending is cut off with a clear error instead of filling memory.
TEST_F(HttpServer, AnAnswerTooLargeToBeRealFails) {
    HttpClient client;
    // Both the endless chunked body and the huge declared one must end in the same size error.
    for (const char* path : {"/endless", "/huge"}) {
        try {
            client.GetText(Url(path));
            ADD_FAILURE() << path << " was accepted";
        } catch (const Error& error) {
            // The error is recognised by its message text, so changing that wording in the client
            // breaks this test.
            EXPECT_NE(std::string(error.what()).find("服务器应答过大"), std::string::npos) << error.what();
        }
    }
    // After the two failures the same client must still fetch normally.
    EXPECT_EQ(client.GetText(Url("/created")), "made") << "the client still works afterwards";
}

// An endless header block (which the test server cannot send) from a raw socket: the request
// fails at once rather than reading until its bound.
TEST(Http, AnEndlessHeaderBlockFails) {
    // A raw listening socket sends a status line and then one 1000-byte header line after another,
    // never ending the header block.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding with port 0 lets the kernel pick a port, and getsockname reads the chosen port back
    // into address.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread server([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        const std::string start = "HTTP/1.1 200 OK\r\n";
        // MSG_NOSIGNAL makes a send to a peer that has closed fail instead of raising SIGPIPE.
        // That failure ends the loop once the client gives up, so the thread can be joined.
        bool open = ::send(peer, start.data(), start.size(), MSG_NOSIGNAL) > 0;
        const std::string header = "X-Filler: " + std::string(1000, 'y') + "\r\n";
        while (open) open = ::send(peer, header.data(), header.size(), MSG_NOSIGNAL) > 0;
        ::close(peer);
    });
    // ntohs turns the port from network byte order back into a number for the URL.
    EXPECT_THROW(HttpGetText("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"), Error);
    server.join();
    ::close(listener);
}

TEST(Http, UnreachableOrMissingHostsFail) {
    // Refused connection: nothing listens on port 1.
    EXPECT_THROW(HttpGetText("http://127.0.0.1:1/"), Error) << "nothing listens on port 1";
    // A URL with no scheme and no host must fail rather than be sent anywhere.
    EXPECT_THROW(HttpGetText("/service/chddata.html?code=0600000"), Error) << "an empty host is unreachable";
    // Schemes other than http are refused.
    EXPECT_THROW(HttpGetText("file:///etc/passwd"), Error) << "only HTTP is fetched";
}

TEST(IsOnline, LoopbackHostsCountAsReachableAndTheSeamForcesOffline) {
    const ServiceHosts loopback{"http://127.0.0.1:1", "http://localhost:2", "http://[::1]:3", kDefaultRequestTimeoutSeconds,
                                sources::SourceSettings::LegacyOnly()};
    // The three loopback forms (IPv4, localhost and IPv6) count as online, even though nothing
    // listens on these ports.
    EXPECT_TRUE(IsOnline(loopback));
    // The switch is turned back off at the end so later tests see the normal state.
    SetForcedOfflineForTesting(true);
    EXPECT_FALSE(IsOnline(loopback));
    SetForcedOfflineForTesting(false);
}

TEST(TickSeconds, MeasuresElapsedSeconds) {
    // TickSeconds(0) gives the current tick, which is positive; passing an earlier tick gives the
    // seconds elapsed since it.
    const double t0 = TickSeconds(0);
    EXPECT_GT(t0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double elapsed = TickSeconds(t0);
    // 0.24 leaves room for timer rounding below the 250 ms sleep, and the 30 s ceiling catches a
    // wrong unit.
    EXPECT_GE(elapsed, 0.24);
    EXPECT_LT(elapsed, 30.0);
}

}  // namespace
}  // namespace qelvaro
