// Draws images of the imaging kit on a device context: at their own size or
// scaled smoothly into a rectangle, blended over what is there by their
// alpha.
//
// Thread rules: those of the device context; the image is only read.
#pragma once

#include "imaging/Image.h"
#include "ui/DeviceContext.h"

// Draws `image` with its top-left corner at (x, y), `width` x `height`
// pixels large (0 or less: the image's own size on that axis). FALSE for an
// empty image or a context with nothing to draw on.
BOOL DrawImage(HDC hdc, const CImage& image, int x, int y, int width = 0, int height = 0);
