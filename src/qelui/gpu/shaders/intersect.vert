// Clip intersection: samples one path's mask over an op's region of its own mask.
BEGIN_UNIFORMS
UNIFORM(0, vec4 uvTransform);
UNIFORM(16, vec4 subUVTransform);
END_UNIFORMS

IN(0, vec2 pos);
IN(1, vec2 uv);

VARYING(0, vec2 vUV);

void main() {
  vec2 u = uv * subUVTransform.xy + subUVTransform.zw;
  vUV = u * uvTransform.xy + uvTransform.zw;
  gl_Position = vec4(pos, 1.0, 1.0);
}
