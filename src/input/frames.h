// The images of a stream, one after another (--frames): a video pipeline's
// `ffmpeg -f image2pipe -vcodec ppm -`, a camera, a generator of LED-matrix
// frames.  Each image is read by the Netpbm rules (netpbm.h), whose header
// ends with exactly one byte, so the next image starts right after its
// raster.  One image at a time is held in memory, as red, green and blue
// bytes, whatever the stream's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "input/load_report.h"
#include "input/netpbm.h"
#include "input/ppm_reader.h"
#include "input/raster_input.h"

struct Frame {
    NetpbmHeader header;
    // The pixels read, top row first: `size` bytes, fewer than the header
    // says where the stream ended inside the raster (the rest are white, as
    // a short file's).  The buffer is kept from frame to frame, so frames
    // of one size cost one allocation, and grows only as bytes arrive.
    std::unique_ptr<unsigned char[]> rgb;
    std::size_t size = 0, capacity = 0;
    // What reading it found: its format, samples rounded to 8 bits, a short
    // raster; every depth's load of it starts from this.
    PpmLoadReport found;
};

enum class FrameRead {
    kImage,    // `frame` holds the next image
    kEnd,      // the stream ended before another image began
    kInvalid,  // its header or raster is not valid, or it fits no BMP file:
               // the report says why, and the stream cannot be followed
};

// Reads the next image of `stream`: whitespace before it, its header, and
// its raster into `frame`.  The conversion's depths, strictness and limits
// count as for a file: with `strict` a short raster or rounded samples make
// the image invalid.  Reads nothing past the image's last byte but the
// whitespace before the next one.
FrameRead ReadFrame(std::FILE* stream, const Conversion& conversion, Frame& frame);

// The frame's pixels as a raster in memory, white past those read.
MemoryRaster FramePixels(const Frame& frame);

// Whether more bytes than whitespace follow an image that ended at the
// stream's position, judged only by what is already known: a regular file
// by its length and bytes, another stream by the bytes already buffered.
// Never waits for more.  The stream's position is not moved.
bool MoreImagesFollow(std::FILE* stream);
