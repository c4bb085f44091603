// A fixture for tests that write a skin to a folder of their own and load it on the
// tests' host window: the control model made before, every skin (and a skin read ahead
// that no load took) dropped after.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "skin/QORActions.h"
#include "skin/QORskins.h"
#include "tests/skin/SkinTestHost.h"
#include "tests/support/TestSupport.h"

namespace zorvex::test {

class SkinLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        CreateActions(TActionOperations{});
    }
    void TearDown() override
    {
        ForgetSkinPrefetch();
        UnloadSkin();
        FreeActions();
    }

    std::string Write(const std::string &name, const std::string &xml, const QImage &bitmap)
    {
        const auto base = dir / name;
        WriteSkin(base, xml, bitmap);
        return base.string();
    }
    QImage Plain(int w = 64, int h = 48, QRgb c = 0xFF336699) { return BlockBitmap(w, h, c, {}); }

    TempDir dir;
    SkinTestHost host;
};

} // namespace zorvex::test
