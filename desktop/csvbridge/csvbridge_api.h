#pragma once
// The entry of the CSV conversion library "csvbridge" (lib/). Called with a null buffer and size 0 it
// returns the bytes the CSV text of the SOR image needs (0 when the image is no trace); called with a
// buffer of that size it fills it and returns non-zero, or 0 on failure.
extern "C" {
using TConvertSorDataToCsvFull = int (*)(const unsigned char* image, int imageSize, char* buffer,
                                         int bufferSize);
}
