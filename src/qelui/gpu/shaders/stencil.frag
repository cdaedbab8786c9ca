// The signed area of the pixel that lies below the piece, within the piece's x range.
// Summed additively over a closed contour this gives the pixel's covered fraction.
VARYING(0, vec2 vFrom);
VARYING(1, vec2 vCtrl);
VARYING(2, vec2 vTo);

void main() {
  vec2 from = vFrom;
  vec2 ctrl = vCtrl;
  vec2 to = vTo;
  bool increasing = to.x >= from.x;
  vec2 left = increasing ? from : to;
  vec2 right = increasing ? to : from;
  vec2 extent = clamp(vec2(from.x, to.x), -0.5, 0.5);
  float midx = mix(extent.x, extent.y, 0.5);
  float x0 = midx - left.x;
  vec2 p = ctrl - left;
  vec2 q = right - ctrl;
  float t = x0 / (p.x + sqrt(p.x * p.x + (q.x - p.x) * x0));
  float y = mix(mix(left.y, ctrl.y, t), mix(ctrl.y, right.y, t), t);
  vec2 d = mix(p, q, t);
  float width = extent.y - extent.x;
  float s = abs(d.y / d.x * width);
  vec4 sides = vec4(y + s * 0.5, y - s * 0.5, (0.5 - y) / s, (-0.5 - y) / s);
  sides = clamp(sides + 0.5, 0.0, 1.0);
  float area = 0.5 * (sides.z - sides.z * sides.y + 1.0 - sides.x + sides.x * sides.w);
  area *= width;
  if (width == 0.0) {
    area = 0.0;
  }
  FRAG_COLOR = vec4(area, 0.0, 0.0, 0.0);
}
