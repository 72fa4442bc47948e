// Log reporters: the two masks, the LogBreak assertion and the reports of Z_LOG.
#include "common/debug/logreporter.h"

#include <cstring>
#include <string_view>

#include "common/debug/assert.h"
#include "common/debug/logmanager.h"
#include "common/debug/modulepath.h"
#include "common/library.h"

namespace ZELM::Common::Debug {

namespace {

void changeBits(std::atomic<std::uint32_t>& mask, LogType type, bool enable)
{
    if (enable)
        mask.fetch_or(type, std::memory_order_relaxed);
    else
        mask.fetch_and(~static_cast<std::uint32_t>(type), std::memory_order_relaxed);
}

std::string_view textOf(const BasicString<char>& text)
{
    return std::string_view(text.c_str(), text.getLength());
}

// A string on the string allocator: no copy of the text is made anywhere else.
BasicString<char> stringOf(std::string_view text)
{
    BasicString<char> result;
    result.reserve(static_cast<std::uint32_t>(text.size()));
    for (const char c : text)
        result.append(c);
    return result;
}

} // namespace

LogReporter::LogReporter(const BasicString<char>& name, LogManager* manager,
                         const SharedPtr<Memory::Allocator>& allocator)
    : mName(name, allocator), mLogManager(manager)
{
}

void LogReporter::reportLog(LogType type, const BasicString<char>& message, const BasicString<char>& function,
                            const BasicString<char>& file, unsigned int line) const
{
    if ((mEnabledTypes.load(std::memory_order_relaxed) & type) == 0)
        return;
    LogRecord record(type, message, mName, function, file, line);
    mLogManager->dispatchLog(record);
    if ((mAssertTypes.load(std::memory_order_relaxed) & type) != 0)
        Z_REPORT(textOf(message), "\nLogBreak ErrorType: ", getLogTypeName(type), "\nInstance: ", textOf(mName));
}

void LogReporter::enableLogType(LogType type, bool enable)
{
    changeBits(mEnabledTypes, type, enable);
}

void LogReporter::enableAssertType(LogType type, bool enable)
{
    changeBits(mAssertTypes, type, enable);
}

namespace LogDetail {

BasicString<char> functionNameOf(const char* signature)
{
    if (!signature)
        return BasicString<char>();
    std::string_view text(signature);
    // Template arguments that the compiler appends ("[with T = int]") are no part of the name.
    const std::size_t with = text.find(" [with ");
    if (with != std::string_view::npos)
        text = text.substr(0, with);

    // The parameter list is the last balanced pair of parentheses.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return stringOf(text);
    std::size_t open = close;
    for (int depth = 0;; --open) {
        if (text[open] == ')')
            ++depth;
        else if (text[open] == '(' && --depth == 0)
            break;
        if (open == 0)
            return stringOf(text);
    }

    // An operator's symbol ("operator<", "operator>>") is part of the name, not a bracket.
    std::size_t nameEnd = open;
    const std::size_t keyword = text.rfind("operator", open);
    if (keyword != std::string_view::npos && (keyword == 0 || text[keyword - 1] == ':' || text[keyword - 1] == ' ')) {
        const std::size_t symbol = keyword + std::strlen("operator");
        const std::string_view symbols = text.substr(symbol, open - symbol);
        if (!symbols.empty() && symbols.find_first_not_of("<>=!+-*/%^&|~,") == std::string_view::npos)
            nameEnd = keyword;
    }

    // The return type ends at the last space outside brackets ("(anonymous namespace)", "<a, b>").
    std::size_t start = nameEnd;
    for (int depth = 0; start > 0; --start) {
        const char c = text[start - 1];
        if (c == ')' || c == '>' || c == ']')
            ++depth;
        else if (c == '(' || c == '<' || c == '[')
            --depth;
        else if (c == ' ' && depth == 0)
            break;
    }
    return stringOf(text.substr(start, open - start));
}

void reportCommon(LogType type, const BasicString<char>& message, const char* signature, const char* file,
                  unsigned int line)
{
    const LogReporter* reporter = Library::getLogReporter();
    if (!reporter || !reporter->isEnabled(type))
        return;
    reporter->reportLog(type, message, functionNameOf(signature), stringOf(modulePathView(file ? file : "")), line);
}

void reportCommon(LogType type, const char* message, const char* signature, const char* file, unsigned int line)
{
    const LogReporter* reporter = Library::getLogReporter();
    if (!reporter || !reporter->isEnabled(type))
        return;
    reporter->reportLog(type, BasicString<char>(message), functionNameOf(signature),
                        stringOf(modulePathView(file ? file : "")), line);
}

} // namespace LogDetail
} // namespace ZELM::Common::Debug
