// The Wayland back end's rules that need no compositor: which buffer a paint may write and what it
// must copy into it, the configured size, and the pointer's pixel.
#include "platform/wayland/bufferpool.h"
#include "platform/wayland/geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

std::string Text(const TRect& r)
{
    char text[64];
    std::snprintf(text, sizeof text, "(%d,%d)-(%d,%d)", r.Left, r.Top, r.Right, r.Bottom);
    return text;
}

TEST(BufferPool, APaintNeverGetsABufferTheCompositorHolds)
{
    TBufferPool slots;
    slots.Resize(400, 300);
    ASSERT_EQ(slots.Free(), 0u);
    slots.Created(0);
    slots.Attached(0);
    // The first is held: the second one.
    ASSERT_EQ(slots.Free(), 1u);
    slots.Created(1);
    slots.Attached(1);
    // Both held: the paint waits for a release.
    EXPECT_EQ(slots.Free(), std::nullopt);
    slots.Released(0);
    EXPECT_EQ(slots.Free(), 0u);
    EXPECT_FALSE(slots.NeedsCreating(0));
}

TEST(BufferPool, EachBufferIsBroughtUpToDateWithEveryChangeSinceItWasLastWritten)
{
    TBufferPool slots;
    slots.Resize(400, 300);
    slots.Created(0);
    EXPECT_EQ(Text(slots.Stale(0)), Text({0, 0, 400, 300})) << "a new buffer is written whole";
    slots.Attached(0);
    EXPECT_EQ(Text(slots.Stale(0)), Text({}));

    // Frame 2 goes to the second buffer while the first is held; frame 3 to the first again,
    // which missed frame 2's change as well as its own.
    slots.Changed({160, 120, 210, 140});
    slots.Created(1);
    slots.Attached(1);
    slots.Released(0);
    slots.Changed({100, 100, 120, 110});
    ASSERT_EQ(slots.Free(), 0u);
    EXPECT_EQ(Text(slots.Stale(0)), Text({100, 100, 210, 140}));
    slots.Attached(0);
    slots.Released(1);
    EXPECT_EQ(Text(slots.Stale(1)), Text({100, 100, 120, 110}));
}

TEST(BufferPool, ANewSizeMakesEveryBufferAgainAndWholeEvenOneStillHeld)
{
    TBufferPool slots;
    slots.Resize(400, 300);
    slots.Created(0);
    slots.Attached(0);
    slots.Resize(600, 450);
    // Held buffers stay held until released; then they are made again at the new size.
    EXPECT_EQ(slots.Free(), 1u);
    EXPECT_TRUE(slots.NeedsCreating(1));
    slots.Released(0);
    EXPECT_TRUE(slots.NeedsCreating(0));
    EXPECT_EQ(Text(slots.Stale(0)), Text({0, 0, 600, 450}));
    // The same size again changes nothing.
    slots.Created(0);
    slots.Attached(0);
    slots.Resize(600, 450);
    EXPECT_FALSE(slots.NeedsCreating(0));
}

TEST(BufferPool, APaintNeverAttachedLeavesItsBufferBehindWhereverItWrote)
{
    TBufferPool slots;
    slots.Resize(400, 300);
    slots.Created(0);
    slots.Attached(0);
    slots.Released(0);
    // A failed paint wrote the buttons' area; the frame shown never had it.
    slots.Spoilt(0, {100, 100, 300, 150});
    slots.Changed({160, 120, 210, 140});
    EXPECT_EQ(Text(slots.Stale(0)), Text({100, 100, 300, 150}));
    slots.Attached(0);
    EXPECT_EQ(Text(slots.Stale(0)), Text({}));
}

TEST(ConfiguredSize, TheCompositorsSizeWhereItGivesOneAndTheFormsWhereItLeavesItToTheClient)
{
    const struct {
        int Width, Height;
        TClientSize Expected;
    } cases[] = {
        {0, 0, {400, 300}},     // the first configure leaves the size to the client
        {600, 450, {600, 450}}, // a resize
        {1276, 0, {1276, 300}}, // a side left free
        {0, 773, {400, 773}},
        {-5, -5, {400, 300}}, // nonsense is no size
        // wl_shm takes a pool's size and a stride as 32-bit signed integers: a size whose
        // buffer is larger keeps the window's, on both sides.
        {16384, 16384, {16384, 16384}},
        {30000, 30000, {400, 300}},
        {100000, 100000, {400, 300}},
        {INT_MAX, INT_MAX, {400, 300}},
        {INT_MAX, 0, {400, 300}},
        {0, INT_MAX, {400, 300}},
        {536870911, 1, {536870911, 1}}, // the widest stride there is
        {536870912, 1, {400, 300}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfiguredSize(c.Width, c.Height, {400, 300}), c.Expected)
            << c.Width << "x" << c.Height;
}

TEST(SurfacePixel, IsTheFloorOfTheFixedPointPositionNotItsTruncation)
{
    const struct {
        int Fixed; // 24.8
        int Pixel;
    } cases[] = {
        {0, 0},           {128, 0},           {255, 0},
        {256, 1},         {-1, -1},           {-128, -1},
        {-256, -1},       {-257, -2},         {399 * 256 + 255, 399},
        {400 * 256, 400}, {-100 * 256, -100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SurfacePixel(c.Fixed), c.Pixel) << c.Fixed << "/256";
}

} // namespace
