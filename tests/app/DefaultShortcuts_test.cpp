// The shortcut file we ship beside the program.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "app/MainFormUnit.h"
#include "app/configShortcuts.h"
#include "skin/QORActions.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

class NoList : public IShortcutList {
public:
    void SetCell(int, int, const std::string &) override {}
    int SelectedRow() const override { return -1; }
};

TEST(DefaultShortcuts, ShipsInTheWrittenFormatWithEveryKeyUsedOnce)
{
    CreateActions({});
    NoList list;
    TShortcuts shortcuts(list);
    const std::string path = std::string(ZORVEX_SOURCE_DIR) + "/assets/shortcuts/default_shortcuts.xml";
    ASSERT_TRUE(shortcuts.LoadFromFile(path)) << path;
    const auto bytes = readFile(path);
    EXPECT_EQ(shortcuts.FileText(), std::string(bytes.begin(), bytes.end()))
        << "the file must read back exactly as the program writes it";

    // One key combination never drives two controls, and none takes a key that the main
    // window answers itself (the hook sees every key first).
    std::map<std::pair<int, int>, std::string> used;
    auto claim = [&](uint16_t key, uint8_t modifiers, std::string_view who) {
        if (key == 0)
            return;
        const auto [it, fresh] = used.emplace(std::make_pair(key, modifiers), std::string(who));
        EXPECT_TRUE(fresh) << who << " and " << it->second << " share " << KeyCodeToText(key, modifiers);
        EXPECT_FALSE(IsMainWindowFixedKey(key, modifiers))
            << who << " takes the window's own key " << KeyCodeToText(key, modifiers);
    };
    for (int i = 0; i < ButtonActionCount; ++i)
        claim(ButtonActions[i]->KeyCode, ButtonActions[i]->KeyModifiers, ButtonKeywords[i]);
    for (int j = 0; j < SliderActionCount; ++j) {
        claim(SliderActions[j]->DecreaseKey, SliderActions[j]->DecreaseModifiers, SliderKeywords[j]);
        claim(SliderActions[j]->IncreaseKey, SliderActions[j]->IncreaseModifiers, SliderKeywords[j]);
    }
    // What a DJ reaches for first has a key on both decks.
    for (std::string_view k : {"decka_play_pause", "deckb_play_pause", "decka_cue", "deckb_cue", "decka_sync",
                               "deckb_sync", "decka_cue1", "deckb_cue8", "decka_loop_in_end", "deckb_loop_out"})
        EXPECT_NE(ButtonActions[FindButtonAction(k)]->KeyCode, 0) << k;
    for (std::string_view k : {"crossfader", "decka_pitch", "deckb_pitch", "decka_volume", "deckb_volume"}) {
        EXPECT_NE(SliderActions[FindSliderAction(k)]->DecreaseKey, 0) << k;
        EXPECT_NE(SliderActions[FindSliderAction(k)]->IncreaseKey, 0) << k;
    }
    // Typing a search needs a way to the next match.
    EXPECT_NE(ButtonActions[FindButtonAction("search_next")]->KeyCode, 0);
    FreeActions();
}

} // namespace
