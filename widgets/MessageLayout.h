#pragma once
// ShowMessage's box as the design has it, for every implementation: its
// measures in the design's pixels (96 dpi), where its text wraps and where
// the box stands. The toolkit measures the text and draws the box.

namespace brennic::message_layout {

inline constexpr int kMargin = 12; // around the text and the button
inline constexpr int kGap = 16;    // between the text and the button
inline constexpr int kButtonWidth = 75;
inline constexpr int kButtonHeight = 25;

// The text wraps at half the screen's width.
constexpr int WrapWidth(int screenWidth)
{
    return screenWidth / 2;
}

// Where a box `size` long starts, centred on a screen that starts at
// `screenStart` and is `screenLength` long (the same along either axis).
constexpr int Centred(int screenStart, int screenLength, int size)
{
    return screenStart + (screenLength - size) / 2;
}

} // namespace brennic::message_layout
