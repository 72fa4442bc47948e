// A scripted message-box presenter for exception and message-box tests: records what would be
// shown and answers as told.
#pragma once

#include <string>
#include <vector>

#include "common/debug/zmessagebox.h"

namespace ZelmTest {

struct ShownBox
{
    std::string text;
    std::string caption;
    ZELM::Common::Debug::MessageBoxStyle style;
};

// Installs itself for its lifetime and restores the standard stand-in after.
class ScriptedMessageBox
{
public:
    explicit ScriptedMessageBox(ZELM::Common::Debug::MessageBoxAnswer answer = ZELM::Common::Debug::MBANSWER_OK)
    {
        sAnswer = answer;
        sShown.clear();
        ZELM::Common::Debug::setMessageBoxPresenter(&present);
    }
    ~ScriptedMessageBox() { ZELM::Common::Debug::setMessageBoxPresenter(nullptr); }

    void answer(ZELM::Common::Debug::MessageBoxAnswer answer) { sAnswer = answer; }
    const std::vector<ShownBox>& shown() const { return sShown; }

private:
    static ZELM::Common::Debug::MessageBoxAnswer present(const char* text, const char* caption,
                                                         ZELM::Common::Debug::MessageBoxStyle style)
    {
        sShown.push_back({text, caption, style});
        return sAnswer;
    }

    static inline ZELM::Common::Debug::MessageBoxAnswer sAnswer = ZELM::Common::Debug::MBANSWER_OK;
    static inline std::vector<ShownBox> sShown;
};

} // namespace ZelmTest
