/*
 * Encodes and decodes the protocol's messages. MessageWriter starts with the type byte and appends
 * big-endian integers and length-prefixed byte strings. MessageReader reads the type from the
 * first byte and then the fields in the order they were written, with a cursor that never passes
 * the end. ExpectAnswer and FailureMessage are the reading and writing sides of the Failure
 * answer.
 */
#include "upgrade/protocol.h"

#include <sodium.h>

#include "core/error.h"

namespace qelvaro::upgrade {

MessageWriter& MessageWriter::U32(std::uint32_t value) {
    // Most significant byte first: 0x01020304 gives the bytes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>(value >> shift));
    return *this;
}

MessageWriter& MessageWriter::U64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>(value >> shift));
    return *this;
}

MessageWriter& MessageWriter::Bytes(std::string_view value) {
    U32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value);
    return *this;
}

void MessageWriter::Wipe() {
    // The bytes are zeroed before clear, which keeps the buffer's capacity and would otherwise
    // leave them in memory.
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

MessageReader::MessageReader(std::string message) : message_(std::move(message)) {
    if (message_.empty()) throw Error("收到空消息");
    type_ = static_cast<MessageType>(static_cast<unsigned char>(message_.front()));
}

std::string_view MessageReader::Take(std::size_t count) {
    // Compares the bytes left instead of at_ + count, so a huge count cannot wrap around; at_
    // starts at 1, after the type byte, and never passes the size.
    if (message_.size() - at_ < count) throw Error("消息不完整");
    const std::string_view taken = std::string_view(message_).substr(at_, count);
    at_ += count;
    return taken;
}

std::uint32_t MessageReader::U32() {
    std::uint32_t value = 0;
    for (const char c : Take(4)) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

std::uint64_t MessageReader::U64() {
    std::uint64_t value = 0;
    for (const char c : Take(8)) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

std::string MessageReader::Bytes(std::size_t max_length) {
    const std::uint32_t length = U32();
    // The limit is checked before Take, so an oversized length throws without copying anything.
    if (length > max_length) throw Error("消息字段过长");
    return std::string(Take(length));
}

void MessageReader::End() const {
    if (at_ != message_.size()) throw Error("消息含有多余数据");
}

void MessageReader::Wipe() {
    if (!message_.empty()) sodium_memzero(message_.data(), message_.size());
}

MessageReader ExpectAnswer(std::string message, MessageType expected) {
    MessageReader reader(std::move(message));
    if (reader.type() == MessageType::Failure) {
        const std::string text = reader.Bytes(kMaxFailureText);
        throw Error(text.empty() ? std::string("节点拒绝了请求") : text);
    }
    if (reader.type() != expected) throw Error("节点应答类型不符");
    return reader;
}

std::string FailureMessage(std::string_view text) {
    // The text is cut to kMaxFailureText bytes so that ExpectAnswer on the other side accepts its
    // length.
    return MessageWriter(MessageType::Failure).Bytes(text.substr(0, kMaxFailureText)).message();
}

}  // namespace qelvaro::upgrade
