// A small strict JSON reader for instrument profiles: objects, arrays, texts, numbers, true, false and
// null; a key given twice, trailing commas, comments, a byte-order mark or bytes after the value are
// refused with the place they were found.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ins {

struct JsonValue {
    enum class Type { Null, Bool, Number, Text, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;
};

// The value the whole text holds; false with a reason ("line 3: ...") when it is no strict JSON.
bool ReadJson(const std::string& text, JsonValue& value, std::string& error);

}  // namespace ins
