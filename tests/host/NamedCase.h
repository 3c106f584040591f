// Table-driven tests whose cases carry a `name`: the name is the case's test name and what a
// failure prints, in place of a dump of the case's bytes.
#pragma once

#include <ostream>
#include <string>

namespace named_case {

// For INSTANTIATE_TEST_SUITE_P: the case's name, as the suffix of the test name.
struct Name {
    template <typename Info> std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& c : name)
            c = (c == ' ' || c == '-') ? '_' : c;
        return name;
    }
};

} // namespace named_case

// Found by argument-dependent lookup for every case type with a `name` in the test's namespace.
#define YK_PRINT_CASE_BY_NAME(Case)                                                                \
    [[maybe_unused]] inline void PrintTo(const Case& c, std::ostream* out) {                       \
        *out << c.name;                                                                            \
    }
