#include <cmath>

#include "tool_views.h"

namespace {

constexpr double kFullLength = 32.0;  // pixels of motion at full saturation
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  int r, g, b;
};

// The wheel's 55 colours: red to yellow in 15 steps, yellow to green 6,
// green to cyan 4, cyan to blue 11, blue to magenta 13, magenta to red 6.
struct FlowWheel {
  Rgb colours[55];
  int count = 0;
  FlowWheel() {
    const int steps[6] = {15, 6, 4, 11, 13, 6};
    for (int s = 0; s < 6; ++s)
      for (int i = 0; i < steps[s]; ++i) {
        const int up = 255 * i / steps[s], down = 255 - up;
        Rgb c{};
        switch (s) {
          case 0: c = {255, up, 0}; break;
          case 1: c = {down, 255, 0}; break;
          case 2: c = {0, 255, up}; break;
          case 3: c = {0, down, 255}; break;
          case 4: c = {up, 0, 255}; break;
          default: c = {255, 0, down}; break;
        }
        colours[count++] = c;
      }
  }
};

const FlowWheel& flowWheel() {
  static const FlowWheel wheel;
  return wheel;
}

Pixel32 blockFlowColour(const BlockVector& b, int) {
  double u, v;
  blockMotion(b, u, v);
  return flowColour(u, v);
}

}  // namespace

// A disc of the wheel in the top right corner, on a dark square: each point
// the colour of the motion from the disc's centre to it, the rim at 32 pixels.
void drawFlowLegend(const PixelView& out) {
  const int32_t radius = out.width >= 480 && out.height >= 360 ? 32 : 20;
  const int32_t margin = 4, side = 2 * radius + 5;
  if (out.width < side + 2 * margin || out.height < side + 2 * margin) return;
  const int32_t left = out.width - margin - side, top = margin;
  const double cx = left + side / 2, cy = top + side / 2;
  for (int32_t y = top; y < top + side; ++y) {
    Pixel32* row = pixelRow(out, y);
    for (int32_t x = left; x < left + side; ++x) {
      const double u = double(x) - cx, v = double(y) - cy;
      row[x] = u * u + v * v <= double(radius) * radius
                   ? flowColour(u * kFullLength / radius, v * kFullLength / radius)
                   : kLegendBackground;
    }
  }
}

Pixel32 flowColour(double u, double v) {
  const FlowWheel& wheel = flowWheel();
  const double length = std::sqrt(u * u + v * v);
  const double radius = length >= kFullLength ? 1.0 : length / kFullLength;
  // Right (angle pi) falls on the wheel's last colour and wraps to red.
  const double angle = std::atan2(-v, -u) / kPi;
  const double fk = (angle + 1.0) / 2.0 * (wheel.count - 1);
  const int k0 = int(std::floor(fk));
  const int k1 = (k0 + 1) % wheel.count;
  const double f = fk - k0;
  auto channel = [&](int a, int b) {
    const double c = ((1.0 - f) * a / 255.0) + (f * b / 255.0);
    return uint32_t(std::floor(255.0 * (1.0 - radius * (1.0 - c))));
  };
  const Rgb& c0 = wheel.colours[k0 % wheel.count];
  const Rgb& c1 = wheel.colours[k1];
  return (channel(c0.r, c1.r) << 16) | (channel(c0.g, c1.g) << 8) | channel(c0.b, c1.b);
}

void blockMotion(const BlockVector& b, double& u, double& v) {
  const double ox = b.dx + ((b.kind & HalfHorizontal) ? 0.5 : 0.0);
  const double oy = b.dy + ((b.kind & HalfVertical) ? 0.5 : 0.0);
  u = -ox;
  v = -oy;
}

void drawFlowView(const PixelView& out, const FrameResult& r) {
  fillBlocks(out, r, blockFlowColour);
}
