#pragma once

// The snapshot of a renderer's current picture ("<renderer>\GetImage"), which the camera slots
// and the group layout take: into an image of 320 x 240 or 160 x 120 only (others: nothing).
// The engine fills a block of width x height x 4 bytes, bottom-up B,G,R,X, which is copied in
// the right way up; when it has no picture yet the image is left as it was.
//
// Threads: the main thread.

#include <QImage>
#include <string>

namespace brisvane {

class ICore;

// `path`: the renderer's "...\Render\GetImage". False when nothing was copied.
bool GetRendererImage(ICore* core, const std::string& path, QImage& image);

}  // namespace brisvane
