#pragma once

#include <QIcon>

// The program's icon: a firmware chip with a key over it, 32 x 32 pixels.
QIcon ProgramIcon();
