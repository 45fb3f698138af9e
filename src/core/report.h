#pragma once
// How long work tells the user what it does: a line of status text, a progress percentage, and
// the caller's pending events processed while it waits. Each receiver may be empty.
#include <functional>
#include <string>

namespace qelvaro {

struct Reporter {
    std::function<void(const std::string& text)> status;  // on the caller's thread
    std::function<void(int percent)> progress;            // from any thread, 0..100
    std::function<void()> process_events;                 // on the caller's thread

    void Status(const std::string& text) const {
        if (status) status(text);
    }
    void Progress(int percent) const {
        if (progress) progress(percent);
    }
    void ProcessEvents() const {
        if (process_events) process_events();
    }
};

}  // namespace qelvaro
