// SPDX-License-Identifier: MIT
// Renders SVG through rsvg-convert into a scratch folder and decodes the PNG
// it writes (8-bit RGB or RGBA, not interlaced) with zlib.
#include "check/svg_render_testing.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

// The casts to uint8_t keep bytes above 0x7F from being sign-extended. Bytes 00 00 02 D0 give 2 *
// 256 + 208 = 720. The caller must see to it that four bytes are there.
uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

// Picks whichever of left (a), above (b) and above left (c) is nearest to a + b - c. With 10, 20
// and 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must go to a, then b,
// as in the PNG format, or pixels decode wrongly.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the PNG row filters in place; `rows` holds each row's filter byte
// followed by its pixels.
bool Unfilter(std::vector<uint8_t>& rows, std::size_t height, std::size_t stride, std::size_t bpp) {
  for (std::size_t y = 0; y < height; ++y) {
    uint8_t* line = &rows[y * (stride + 1)];
    const uint8_t* above = y > 0 ? line - (stride + 1) : nullptr;
    const int filter = line[0];
    for (std::size_t i = 1; i <= stride; ++i) {
      // The neighbours are already restored, since the work runs top to bottom and left to right.
      // Index 0 is the filter byte, so the first pixel has i <= bpp and takes 0 for its left side.
      const int a = i > bpp ? line[i - bpp] : 0;
      const int b = above ? above[i] : 0;
      const int c = above && i > bpp ? above[i - bpp] : 0;
      const int add = filter == 0   ? 0
                      : filter == 1 ? a
                      : filter == 2 ? b
                      : filter == 3 ? (a + b) / 2
                      : filter == 4 ? Paeth(a, b, c)
                                    : -1;
      // Only an unknown filter number gives -1; the other cases are never negative.
      if (add < 0) return false;
      // The sum wraps at 256, as the filters require: 200 + 100 is stored as 44.
      line[i] = static_cast<uint8_t>(line[i] + add);
    }
  }
  return true;
}

std::optional<Picture> DecodePng(const std::string& png, std::string& why) {
  if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) {
    why = "not a PNG file";
    return std::nullopt;
  }
  std::size_t width = 0, height = 0, bpp = 0;
  std::string data;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, which is not
  // compared. IHDR with its 13 data bytes thus moves `at` from 8 to 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = BigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      width = BigEndian(png, at + 8);
      height = BigEndian(png, at + 12);
      const int depth = static_cast<unsigned char>(png[at + 16]);
      const int colour = static_cast<unsigned char>(png[at + 17]);
      const int interlace = static_cast<unsigned char>(png[at + 20]);
      bpp = colour == 2 ? 3 : colour == 6 ? 4 : 0;
      if (depth != 8 || bpp == 0 || interlace != 0) {
        why = "a PNG kind this reader does not know";
        return std::nullopt;
      }
    } else if (type == "IDAT") {
      // One zlib stream may be split over several IDAT chunks, so the pieces are joined before
      // unpacking.
      data += png.substr(at + 8, length);
    }
    at += 12 + length;
  }
  const std::size_t stride = width * bpp;
  std::vector<uint8_t> rows((stride + 1) * height);
  uLongf size = rows.size();
  // `size` goes in as the room in `rows` and comes back as the bytes written. A short result is
  // refused before Unfilter can take leftover zeros for pixels.
  if (bpp == 0 ||
      uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()) !=
          Z_OK ||
      size != rows.size() || !Unfilter(rows, height, stride, bpp)) {
    why = "the PNG data cannot be read";
    return std::nullopt;
  }
  Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgb.reserve(width * height * 3);
  // The + 1 steps over the row's filter byte; stopping at three channels drops any alpha without
  // blending it.
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t k = 0; k < 3; ++k)
        picture.rgb.push_back(rows[y * (stride + 1) + 1 + x * bpp + k]);
  return picture;
}

}  // namespace

Rgb Picture::At(int x, int y) const {
  // The range is not checked: x equal to width would give the next row's first pixel.
  const std::size_t at = static_cast<std::size_t>(y * width + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

bool RsvgConvertAvailable() {
  return std::system("rsvg-convert --version >/dev/null 2>&1") == 0;
}

std::optional<Picture> RenderSvg(const std::string& svg, std::string& why) {
  ScratchFolder folder("velmorin-svg");
  const std::string in = folder.Path() + "/picture.svg";
  const std::string out = folder.Path() + "/picture.png";
  WriteBytes(in, svg);
  const std::string command = "rsvg-convert --format=png --output=" + ShellQuote(out) + " " +
                              ShellQuote(in) + " 2>" + ShellQuote(folder.Path() + "/errors");
  if (std::system(command.c_str()) != 0) {
    why = "rsvg-convert failed";
    return std::nullopt;
  }
  // The PNG is decoded while `folder` is still in scope.
  return DecodePng(ReadWholeFile(out), why);
}

Rgb ParseColour(const std::string& hex) {
  // Skips the # and reads one number: #AA0000 gives 170, 0, 0.
  const long value = std::strtol(hex.c_str() + 1, nullptr, 16);
  return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
          static_cast<int>(value & 0xFF)};
}

int ColourDistance(const Rgb& a, const Rgb& b) {
  int most = 0;
  // Channels are not added up: (170, 0, 0) and (150, 20, 0) are 20 apart, not 40.
  for (std::size_t k = 0; k < a.size(); ++k) most = std::max(most, std::abs(a[k] - b[k]));
  return most;
}

}  // namespace velmorin
