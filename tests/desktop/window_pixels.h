#pragma once

// The program's window as the X server shows it, read through xwd: what the
// user sees, including whatever the webview paints above the page.

#include "support/process.h"
#include "support/xvfb.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace quoll::test {

struct WindowPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB, row by row

    // The pixels that differ between two captures inside the rectangle
    // [x, x + w) × [y, y + h), clipped to the window.
    size_t differing(const WindowPixels& other, int x, int y, int w, int h) const
    {
        size_t count = 0;
        for (int row = std::max(0, y); row < std::min<int>(y + h, int(std::min(height, other.height))); ++row)
            for (int col = std::max(0, x); col < std::min<int>(x + w, int(std::min(width, other.width))); ++col)
                if (rgb[size_t(row) * width + col] != other.rgb[size_t(row) * other.width + col])
                    ++count;
        return count;
    }
};

inline std::string x_tool(const Xvfb& display, const std::string& command)
{
    return run_command("DISPLAY=" + display.display() + " " + command + " 2>/dev/null").output;
}

// The X window that holds the page: the one of the program's class.
inline std::string quoll_window_id(const Xvfb& display)
{
    std::string tree = x_tool(display, "xwininfo -root -tree");
    std::smatch match;
    std::regex line(R"((0x[0-9a-f]+) "Quoll": \("dev\.quollapp\.desk" "Quoll"\))");
    return std::regex_search(tree, match, line) ? std::string(match[1]) : std::string();
}

// An xwd dump of a 24-bit visual: a ZPixmap of 32 bits a pixel, least
// significant byte first. Empty when the window cannot be read.
inline WindowPixels capture_window(const Xvfb& display, const std::filesystem::path& scratch)
{
    WindowPixels pixels;
    std::string id = quoll_window_id(display);
    if (id.empty())
        return pixels;
    x_tool(display, "xwd -silent -id " + id + " > " + shell_quote(scratch.string()));
    std::ifstream in(scratch, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < 100)
        return pixels;
    auto bytes = reinterpret_cast<const unsigned char*>(image.data());
    auto field = [&](int index) {
        const unsigned char* p = bytes + index * 4;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    uint32_t header_size = field(0);
    uint32_t width = field(4);
    uint32_t height = field(5);
    uint32_t bits_per_pixel = field(11);
    uint32_t bytes_per_line = field(12);
    uint32_t colours = field(19);
    size_t start = header_size + size_t(colours) * 12;
    if (bits_per_pixel != 32 || start + size_t(height) * bytes_per_line > image.size())
        return pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.rgb.reserve(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = bytes + start + size_t(y) * bytes_per_line + size_t(x) * 4;
            pixels.rgb.push_back((uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]);
        }
    return pixels;
}

}
