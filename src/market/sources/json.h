#pragma once
// A small JSON reader for the quote services' answers: the whole text into a tree of values.
// Numbers keep their text, so that a price reads to the very digits the answer wrote.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelvaro::sources {

class JsonValue {
public:
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

    Kind kind = Kind::kNull;
    bool boolean = false;
    std::string text;  // a number's text as written, or a string's decoded UTF-8
    std::vector<JsonValue> items;                 // an array's items
    std::map<std::string, JsonValue, std::less<>> members;  // an object's members

    bool IsNull() const { return kind == Kind::kNull; }
    bool IsArray() const { return kind == Kind::kArray; }
    bool IsObject() const { return kind == Kind::kObject; }
    // A number, or a string (the services write numbers as strings too): its text.
    bool IsScalarText() const { return kind == Kind::kNumber || kind == Kind::kString; }

    // The member `name` of an object; nullptr when this is no object or has no such member.
    const JsonValue* Find(std::string_view name) const;
};

// The text read as one JSON value with nothing but blanks around it. Throws Error
// ("行情应答不是有效的 JSON：…") for any other text, and for nesting deeper than 64 levels.
JsonValue ParseJson(std::string_view text);

// A JSONP answer `callback({...});` without its call around the value; any other text unchanged.
std::string_view StripJsonp(std::string_view text);

}  // namespace qelvaro::sources
