// The registry entry "MAINICON": the main body enters the icon file before the application
// starts, so that the application takes it as its icon.
#include "app/form1.h"
#include "app/mainicon.h"
#include "platform/headless/headless.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The only test in this program that runs the main body.
TEST(IconEntry, MainBodyEntersTheIconBeforeTheApplicationTakesIt)
{
    std::ifstream in(FORM1_APP_ICON, std::ios::binary);
    std::ostringstream icon;
    icon << in.rdbuf();

    HeadlessDisplay().Reset();
    HeadlessDisplay().PostClose();
    ASSERT_EQ(Resources().Find("MAINICON"), nullptr);

    EXPECT_EQ(Form1Main(), 0);

    const TLResource* entry = Resources().Find("mainicon");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ValueType, "ICO");
    EXPECT_TRUE(entry->Value == icon.str()) << "the entry is not app.ico byte for byte";
    EXPECT_EQ(entry->Value.data(), MainIconPieces.front().data())
        << "the executable's own icon bytes were copied";
    EXPECT_TRUE(HeadlessDisplay().ApplicationIcon == icon.str())
        << "the application did not take the icon: entered after Initialize, or refused";
    EXPECT_TRUE(HeadlessDisplay().ShownMessages.empty());
}

} // namespace
