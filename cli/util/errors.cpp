/*
 * Names the kind of a caught exception for display, and gives a message that is never empty by
 * falling back to that name. The two empty-message input errors get fixed names; other kinds take
 * their demangled type name.
 */
#include "util/errors.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace mirvel::util {

std::string error_kind_name(const std::exception& error) {
    if (dynamic_cast<const EndOfInput*>(&error)) return "EOFError";
    if (dynamic_cast<const KeyboardInterrupt*>(&error)) return "KeyboardInterrupt";
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler returns a malloc'd buffer, which free releases; when demangling fails, the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    // Drop namespaces: "mirvel::oauth::InvalidTokenError" -> "InvalidTokenError".
    const auto pos = name.rfind("::");
    if (pos != std::string::npos) name.erase(0, pos + 2);
    return name;
}

std::string error_detail(const std::exception& error) {
    std::string text = error.what();
    return text.empty() ? error_kind_name(error) : text;
}

}  // namespace mirvel::util
