#pragma once

// A GoogleTest case name from a case's text: letters and digits stay, every
// other byte becomes a short word, so that cases differing only in
// punctuation keep distinct names.

#include <cctype>
#include <string>

namespace vostrel::test {

inline std::string case_name(std::string const& text)
{
    std::string name;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (c == '.' || c == ':')
            name += '_';
        else if (c == '-')
            name += "_dash_";
        else if (c == '+')
            name += "_plus_";
        else if (c == ' ')
            name += "_space_";
        else
            name += "_x" + std::to_string(static_cast<unsigned char>(c)) + "_";
    }
    return name.empty() ? "empty" : name;
}

}
