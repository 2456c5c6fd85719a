#pragma once

class QImage;

// The program's picture, a firmware chip with a key over it, designed on a
// grid of 32 x 32 pixels. `size` draws the same shapes scaled; the sizes that
// are whole multiples of 32 keep every edge on a pixel boundary.
QImage ProgramPicture(int size = 32);
