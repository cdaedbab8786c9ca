// An op's quad with the coverage mask it samples. The output pass flips y.
BEGIN_UNIFORMS
UNIFORM(0, vec4 transform);
UNIFORM(16, vec4 uvCoverTransform);
UNIFORM(32, vec4 uvTransformR1);
UNIFORM(48, vec4 uvTransformR2);
UNIFORM(64, float fbo);
END_UNIFORMS

IN(0, vec2 pos);
IN(1, vec2 uv);

VARYING(0, vec2 vCoverUV);
VARYING(1, vec2 vUV);

void main() {
  vec2 p = pos * transform.xy + transform.zw;
  if (fbo != 0.0) {
    gl_Position = vec4(p, 0.0, 1.0);
  } else {
    gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
  }
  vec3 u = vec3(uv, 1.0);
  vUV = vec2(dot(uvTransformR1.xyz, u), dot(uvTransformR2.xyz, u));
  vCoverUV = uv * uvCoverTransform.xy + uvCoverTransform.zw;
}
