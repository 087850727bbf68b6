// Plane geometry of polygons and segments: signed area, containment and
// distances.  A polygon is its n vertices in order, the closing edge from the
// last back to the first implied; lengths in any one unit.
#pragma once

#include <cstdint>

#include "magnet/magnet.h"

// Twice the signed area by the shoelace sum over the edges (a, b):
//   2 A = sum (b.x a.y - b.y a.x),
// positive when the vertices run clockwise (the magnet's order, y up),
// negative counter-clockwise; 0 for fewer than three vertices.
double polygon_twice_area(const Point* v, uint32_t n);

// Whether p lies inside the polygon by the even-odd rule: a ray from p
// towards +x crosses the outline an odd number of times.  Either orientation;
// false for fewer than three vertices.  A point on an edge may fall either way.
bool polygon_contains(const Point* v, uint32_t n, Point p);

// Distance from p to the segment from a to b (to a when b = a).
double point_segment_distance(Point p, Point a, Point b);

// Distance from p to the polygon's outline, the nearest of its edges (a
// polygon of one or two vertices is its point or segment); infinite for no
// vertex.
double polygon_outline_distance(Point p, const Point* v, uint32_t n);

// Distance from p to the polygon's area: 0 inside, else the distance to the
// outline.
double polygon_distance(Point p, const Point* v, uint32_t n);

// Whether the segments ab and cd cross properly: each has the other's ends
// strictly on opposite sides, so touching at an end or running collinear does
// not count (neighbouring edges share a vertex, and clipped blocks have
// collinear runs).
bool segments_cross(Point a, Point b, Point c, Point d);

// Distance between the segments ab and cd: 0 when they cross, else the
// least distance from an end of one to the other.
double segment_segment_distance(Point a, Point b, Point c, Point d);
