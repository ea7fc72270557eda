// A minimal JSON writer for lhpatch's --json output: objects, arrays,
// strings and integers, written as they come, with no document in memory.
//
// String takes 8-bit bytes of an unknown code page: printable ASCII passes,
// every other byte is written as \u00XX (the byte's value as the code point),
// so the output is always valid ASCII JSON and no byte is lost. Text takes
// UTF-8 (names already converted from Windows-1250, paths): its characters
// pass as they are, control characters are escaped, and a byte that starts
// no valid UTF-8 sequence becomes U+FFFD.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace lh::tool {

class TJsonWriter {
public:
    explicit TJsonWriter(std::ostream& out) : out_(out) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }

    // Inside an object: the member name that the next value belongs to.
    void Key(const std::string& name) {
        Separate();
        WriteString(name);
        out_ << ':';
        afterKey_ = true;
    }

    void String(const std::string& value) {
        Separate();
        WriteString(value);
    }
    void Text(const std::string& utf8) {
        Separate();
        out_ << EscapeUtf8(utf8);
    }
    void Int(int64_t value) {
        Separate();
        out_ << value;
    }
    void UInt(uint64_t value) {
        Separate();
        out_ << value;
    }
    void Bool(bool value) {
        Separate();
        out_ << (value ? "true" : "false");
    }
    void Null() {
        Separate();
        out_ << "null";
    }

    static std::string Escape(const std::string& value) {
        static const char kHex[] = "0123456789abcdef";
        std::string s = "\"";
        for (const char ch : value) {
            const auto byte = static_cast<unsigned char>(ch);
            if (byte == '"' || byte == '\\') {
                s += '\\';
                s += ch;
            } else if (byte >= 0x20 && byte < 0x7F) {
                s += ch;
            } else {
                s += "\\u00";
                s += kHex[byte >> 4];
                s += kHex[byte & 15];
            }
        }
        s += '"';
        return s;
    }

    static std::string EscapeUtf8(const std::string& value) {
        static const char kHex[] = "0123456789abcdef";
        std::string s = "\"";
        for (size_t i = 0; i < value.size();) {
            const auto byte = static_cast<unsigned char>(value[i]);
            if (byte == '"' || byte == '\\') {
                s += '\\';
                s += value[i++];
                continue;
            }
            if (byte < 0x20 || byte == 0x7F) {
                s += "\\u00";
                s += kHex[byte >> 4];
                s += kHex[byte & 15];
                ++i;
                continue;
            }
            if (byte < 0x80) {
                s += value[i++];
                continue;
            }
            const size_t n = (byte >> 5) == 6    ? 2
                             : (byte >> 4) == 14 ? 3
                             : (byte >> 3) == 30 ? 4
                                                 : 0;
            bool ok = n != 0 && i + n <= value.size();
            for (size_t k = 1; ok && k < n; ++k) {
                ok = (static_cast<unsigned char>(value[i + k]) & 0xC0) == 0x80;
            }
            if (ok) {
                s.append(value, i, n);
                i += n;
            } else {
                s += "\\ufffd";
                ++i;
            }
        }
        s += '"';
        return s;
    }

private:
    void WriteString(const std::string& value) { out_ << Escape(value); }

    void Separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back()) out_ << ',';
            first_.back() = false;
        }
    }
    void Open(char bracket) {
        Separate();
        out_ << bracket;
        first_.push_back(true);
    }
    void Close(char bracket) {
        first_.pop_back();
        out_ << bracket;
    }

    std::ostream& out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool afterKey_ = false;
};

}  // namespace lh::tool
