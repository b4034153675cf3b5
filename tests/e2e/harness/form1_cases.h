// The cases every build's end-to-end driver runs on Form1's client area: where a release flips
// which button, and the double and triple clicks, with the pointer's buttons by neutral names.
#pragma once

#include <string>
#include <vector>

enum class THit { None, Big, Small };

// The pointer's buttons as every desktop has them; each desktop turns them into its own codes.
enum class TButton { Left, Middle, Right, Back, Forward };

inline const char* Name(TButton button)
{
    switch (button) {
    case TButton::Left:
        return "left";
    case TButton::Middle:
        return "middle";
    case TButton::Right:
        return "right";
    case TButton::Back:
        return "back";
    default:
        return "forward";
    }
}

inline const char* Name(THit hit)
{
    return hit == THit::Big ? "the big button" : hit == THit::Small ? "the small button" : "none";
}

// Client points inside the small button, and inside the big one but outside the small one.
constexpr int SmallX = 185, SmallY = 130;
constexpr int BigX = 120, BigY = 110;

struct TReleaseCase {
    int X, Y;
    THit Hit;
};

// Every edge of both buttons: a release strictly inside flips the topmost button there.
inline const std::vector<TReleaseCase>& ReleaseCases()
{
    static const std::vector<TReleaseCase> cases = {
        {SmallX, SmallY, THit::Small}, // the small button lies over the big one
        {BigX, BigY, THit::Big},
        {250, 145, THit::Big},
        {161, 121, THit::Small}, // just inside the small button's corner
        {160, 130, THit::Big},   // on the small button's left, top, right and bottom edges
        {185, 120, THit::Big},
        {210, 130, THit::Big},
        {185, 140, THit::Big},
        {100, 125, THit::None}, // on the big button's edges
        {299, 149, THit::Big},
        {300, 125, THit::None},
        {150, 150, THit::None},
        {50, 50, THit::None}, // outside both
        {0, 0, THit::None},
        {399, 299, THit::None},
    };
    return cases;
}

struct TMultiClickCase {
    TButton Button;
    int Clicks;
    int X, Y;
    THit Hit;
};

inline const std::vector<TMultiClickCase>& MultiClickCases()
{
    static const std::vector<TMultiClickCase> cases = {
        {TButton::Left, 2, SmallX, SmallY, THit::Small},
        {TButton::Left, 3, SmallX, SmallY, THit::Small},
        {TButton::Right, 2, BigX, BigY, THit::Big},
        {TButton::Middle, 3, BigX, BigY, THit::Big},
    };
    return cases;
}
