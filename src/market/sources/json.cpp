/*
 * Parses a whole quote-service answer into a JsonValue tree by recursive descent. A Reader walks
 * the text with one cursor, and Value picks a branch by the next non-blank character. Object,
 * Array, String and Number each consume their part and leave the cursor just past it. Every error
 * throws Error with the cursor's byte offset. StripJsonp removes a JSONP call from around the
 * value before parsing, and JsonValue::Find looks up object members by name.
 */
#include "core/text.h"
#include "market/sources/json.h"

#include <cstdint>

#include "core/error.h"

namespace qelvaro::sources {
namespace {

// Value fails once its depth passes this limit. The top value has depth 0, and each array or
// object level adds one.
constexpr int kMaxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    JsonValue Document() {
        JsonValue value = Value(0);
        SkipBlanks();
        // Only blanks may follow the single value. A second value or leftover callback text fails
        // here.
        if (at_ != text_.size()) Fail("值之后还有多余的内容");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw Error("行情应答不是有效的 JSON：" + what + "（位置 " + std::to_string(at_) + "）");
    }

    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Blanks are skipped first, so every caller sees the next significant character. Reaching the
    // end here is always an error, because something must still follow.
    char Peek() {
        SkipBlanks();
        if (at_ == text_.size()) Fail("应答在中途结束");
        return text_[at_];
    }

    void Expect(std::string_view word) {
        // This is a prefix match: "nullx" passes here, and the extra character fails at the next
        // step of the caller.
        if (text_.substr(at_, word.size()) != word) Fail("无法识别的内容");
        at_ += word.size();
    }

    JsonValue Value(int depth) {
        if (depth > kMaxDepth) Fail("嵌套过深");
        JsonValue value;
        // null only consumes its word and leaves the default kind, kNull; false relies on
        // boolean's default of false. Any other character goes to Number, which rejects text that
        // starts with neither '-' nor a digit.
        switch (Peek()) {
            case '{': Object(value, depth); break;
            case '[': Array(value, depth); break;
            case '"':
                value.kind = JsonValue::Kind::kString;
                value.text = String();
                break;
            case 't':
                Expect("true");
                value.kind = JsonValue::Kind::kBool;
                value.boolean = true;
                break;
            case 'f':
                Expect("false");
                value.kind = JsonValue::Kind::kBool;
                break;
            case 'n': Expect("null"); break;
            default:
                value.kind = JsonValue::Kind::kNumber;
                value.text = Number();
        }
        return value;
    }

    void Object(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::kObject;
        ++at_;
        if (Peek() == '}') {
            ++at_;
            return;
        }
        for (;;) {
            // After a comma a key must follow, so a trailing comma, as in {"a":1,}, fails here.
            if (Peek() != '"') Fail("对象的键不是字符串");
            std::string name = String();
            if (Peek() != ':') Fail("缺少冒号");
            ++at_;
            // insert_or_assign means a key given twice keeps its last value.
            value.members.insert_or_assign(std::move(name), Value(depth + 1));
            const char next = Peek();
            ++at_;
            if (next == '}') return;
            if (next != ',') Fail("对象中缺少逗号");
        }
    }

    void Array(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::kArray;
        ++at_;
        if (Peek() == ']') {
            ++at_;
            return;
        }
        for (;;) {
            // A trailing comma, as in [1,], sends ']' to Value, where Number fails on it.
            value.items.push_back(Value(depth + 1));
            const char next = Peek();
            ++at_;
            if (next == ']') return;
            if (next != ',') Fail("数组中缺少逗号");
        }
    }

    // Accepts -?digits[.digits][(e|E)[+|-]digits] and returns that slice unchanged, so "9.590"
    // stays "9.590" for ReadScaled. The digit runs have no leading-zero rule, so "007" reads as a
    // number text.
    std::string Number() {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (!digits()) Fail("无法识别的内容");
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) Fail("数字不完整");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) Fail("数字不完整");
        }
        return std::string(text_.substr(start, at_ - start));
    }

    unsigned Hex4() {
        // The length test comes before the four reads, so they never pass the end. at_ never
        // exceeds the text size, so the subtraction cannot wrap.
        if (text_.size() - at_ < 4) Fail("转义不完整");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9') code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= static_cast<unsigned>(c - 'A' + 10);
            else Fail("转义不完整");
        }
        return code;
    }

    // Bytes outside escapes are copied as they are, so UTF-8 in the answer passes through
    // undecoded, while raw bytes below 0x20 fail. The cursor ends just past the closing quote.
    std::string String() {
        ++at_;  // the opening quote
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) Fail("字符串没有结束");
            const char c = text_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) Fail("字符串中有控制字符");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) Fail("转义不完整");
            switch (const char e = text_[at_++]) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t code = Hex4();
                    if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        const std::uint32_t low = Hex4();
                        code = low >= 0xDC00 && low < 0xE000 ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
                    } else if (code >= 0xD800 && code < 0xE000) {
                        code = 0xFFFD;  // a lone surrogate
                    }
                    AppendUtf8(out, static_cast<char32_t>(code));
                    break;
                }
                default: Fail("未知的转义");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(std::string_view name) const {
    if (kind != Kind::kObject) return nullptr;
    // The std::less<> comparator lets the string_view be looked up without building a std::string.
    const auto found = members.find(name);
    return found == members.end() ? nullptr : &found->second;
}

JsonValue ParseJson(std::string_view text) { return Reader(text).Document(); }

std::string_view StripJsonp(std::string_view text) {
    const auto open = text.find('(');
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text whose first non-blank character is '{' or '[' is returned unchanged, even when a '('
    // appears inside it. Otherwise the value is what lies between the first '(' and the last ')',
    // so `cb({"a":1});` gives `{"a":1}`.
    if (open == std::string_view::npos || first == std::string_view::npos || text[first] == '{' || text[first] == '[') {
        return text;
    }
    const auto close = text.rfind(')');
    // When there is no ')', or it comes only before the '(', the text is left unchanged for
    // ParseJson to reject.
    if (close == std::string_view::npos || close < open) return text;
    return text.substr(open + 1, close - open - 1);
}

}  // namespace qelvaro::sources
