// Points, sizes, rectangles and draggable regions, in pixels.
#ifndef CV_PLATFORM_CEF_GEOMETRY_H
#define CV_PLATFORM_CEF_GEOMETRY_H

#include <vector>

struct CefPoint {
  int x = 0, y = 0;
  CefPoint() = default;
  CefPoint(int x_, int y_) : x(x_), y(y_) {}
  bool operator==(const CefPoint& o) const { return x == o.x && y == o.y; }
};

struct CefSize {
  int width = 0, height = 0;
  CefSize() = default;
  CefSize(int w, int h) : width(w), height(h) {}
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefSize& o) const { return width == o.width && height == o.height; }
};

struct CefRect {
  int x = 0, y = 0, width = 0, height = 0;
  CefRect() = default;
  CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  bool operator==(const CefRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

struct CefDraggableRegion {
  CefRect bounds;
  bool draggable = false;
  CefDraggableRegion() = default;
  CefDraggableRegion(const CefRect& b, bool d) : bounds(b), draggable(d) {}
};

// Whether a point is draggable: the last region containing it decides, so a later
// non-draggable region cuts a hole into an earlier draggable one.
inline bool CefIsPointDraggable(const std::vector<CefDraggableRegion>& regions, int x, int y) {
  bool draggable = false;
  for (const auto& r : regions)
    if (r.bounds.Contains(x, y)) draggable = r.draggable;
  return draggable;
}

#endif  // CV_PLATFORM_CEF_GEOMETRY_H
