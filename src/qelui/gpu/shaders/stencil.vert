// Path coverage: each quadratic piece is drawn as a box reaching one pixel beyond its x
// range, from one pixel above its top down to one pixel below its contour's lowest point.
BEGIN_UNIFORMS
UNIFORM(0, vec4 transform);
UNIFORM(16, vec2 pathOffset);
END_UNIFORMS

IN(0, float corner);
IN(1, float maxy);
IN(2, vec2 from);
IN(3, vec2 ctrl);
IN(4, vec2 to);

VARYING(0, vec2 vFrom);
VARYING(1, vec2 vCtrl);
VARYING(2, vec2 vTo);

void main() {
  vec2 f = from + pathOffset;
  vec2 c = ctrl + pathOffset;
  vec2 t = to + pathOffset;
  float k = corner;
  vec2 pos;
  if (k >= 0.375) {
    pos.y = maxy + pathOffset.y + 1.0;
    k -= 0.5;
  } else {
    pos.y = min(min(f.y, c.y), t.y) - 1.0;
  }
  if (k >= 0.125) {
    pos.x = max(max(f.x, c.x), t.x) + 1.0;
  } else {
    pos.x = min(min(f.x, c.x), t.x) - 1.0;
  }
  // Relative to the vertex, so that each fragment sees them relative to its centre.
  vFrom = f - pos;
  vCtrl = c - pos;
  vTo = t - pos;
  gl_Position = vec4(pos.x * transform.x + transform.z, pos.y * transform.y + transform.w, 0.0, 1.0);
}
