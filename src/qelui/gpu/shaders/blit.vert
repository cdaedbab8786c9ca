// An op's quad without a coverage mask. The output pass flips y; layer pages do not.
BEGIN_UNIFORMS
UNIFORM(0, vec4 transform);
UNIFORM(16, vec4 uvTransformR1);
UNIFORM(32, vec4 uvTransformR2);
UNIFORM(48, float opacity);
UNIFORM(52, float fbo);
END_UNIFORMS

IN(0, vec2 pos);
IN(1, vec2 uv);

VARYING(0, vec2 vUV);
VARYING(1, float vOpacity);

void main() {
  vec2 p = pos * transform.xy + transform.zw;
  if (fbo != 0.0) {
    gl_Position = vec4(p, 0.0, 1.0);
  } else {
    gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
  }
  vec3 u = vec3(uv, 1.0);
  vUV = vec2(dot(uvTransformR1.xyz, u), dot(uvTransformR2.xyz, u));
  vOpacity = opacity;
}
