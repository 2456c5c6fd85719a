#pragma once

#include "widgets/Forms.h"

// The window and taskbar icon: the program's picture, a firmware chip with a
// key over it, at 32 x 32 pixels.
brennic::TIcon ProgramIcon();
