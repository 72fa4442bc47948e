// Assertion reports: the check site builds "condition\nError Message: pieces..." on the
// default heap and hands it, with its module path and line, to the host's assert callback.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/export.h"

namespace ZELM::Common::Debug {

// Hands a finished report to the installed assert callback (the default one when none is set).
ZELM_COMMON_API void ShowAssertMessage(const char* text, const char* file, unsigned int line);

// The module path of a source file as reports name it: the path below the source or include
// root without extension ("common/memory/freelistallocator").
ZELM_COMMON_API std::string modulePathOf(const char* sourceFile);

inline void appendAssertPiece(std::string& text, const char* piece)
{
    text += piece ? piece : "(null)";
}
inline void appendAssertPiece(std::string& text, std::string_view piece)
{
    text.append(piece);
}
inline void appendAssertPiece(std::string& text, const std::string& piece)
{
    text += piece;
}
inline void appendAssertPiece(std::string& text, char piece)
{
    text += piece;
}
inline void appendAssertPiece(std::string& text, bool piece)
{
    text += piece ? "true" : "false";
}
template <std::integral Int>
requires(!std::same_as<Int, char> && !std::same_as<Int, bool>) void appendAssertPiece(std::string& text, Int piece)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, piece);
    text.append(buffer, result.ptr);
}
template <std::floating_point Float> void appendAssertPiece(std::string& text, Float piece)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, piece);
    text.append(buffer, result.ptr);
}
ZELM_COMMON_API void appendAssertPiece(std::string& text, const void* piece);

// While one lives on a thread, the reports made on that thread go to its sink in place of the
// assert callback. For work on input from a remote peer: the peer's faults must not reach the
// host's assert callback, whose default stops the host. Scopes nest; the innermost one wins.
class ZELM_COMMON_API AssertRedirect
{
public:
    // text is the whole report, module the module path of the reporting file.
    using Sink = void (*)(const char* text, const char* module, unsigned int line);

    explicit AssertRedirect(Sink sink);
    ~AssertRedirect();
    AssertRedirect(const AssertRedirect&) = delete;
    AssertRedirect& operator=(const AssertRedirect&) = delete;

private:
    Sink mPrevious;
};

namespace AssertDetail {

ZELM_COMMON_API void report(const char* condition, const char* sourceFile, unsigned int line,
                            const std::string& message);

template <typename... Pieces>
void reportPieces(const char* condition, const char* sourceFile, unsigned int line, const Pieces&... pieces)
{
    std::string message;
    (appendAssertPiece(message, pieces), ...);
    report(condition, sourceFile, line, message);
}

} // namespace AssertDetail
} // namespace ZELM::Common::Debug

// Reports when cond is false; the condition's source text starts the report.
#define Z_ASSERT(cond, ...)                                                                                            \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::ZELM::Common::Debug::AssertDetail::reportPieces(#cond, __FILE__, __LINE__, ##__VA_ARGS__);               \
    } while (0)

// Reports when cond is false, naming the condition as conditionText (where the checked
// expression reads differently from the condition the report must show).
#define Z_ASSERT_AS(cond, conditionText, ...)                                                                          \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::ZELM::Common::Debug::AssertDetail::reportPieces(conditionText, __FILE__, __LINE__, ##__VA_ARGS__);       \
    } while (0)

// Reports unconditionally with an empty condition: the text starts with "\nError Message: ".
#define Z_REPORT(...) ::ZELM::Common::Debug::AssertDetail::reportPieces("", __FILE__, __LINE__, ##__VA_ARGS__)
