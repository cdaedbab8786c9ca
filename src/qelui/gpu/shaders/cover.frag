// The material's colour times the coverage, |mask| capped at 1.
#if MATERIAL_COLOR
BEGIN_UNIFORMS
UNIFORM(112, vec4 color);
END_UNIFORMS
#endif
#if MATERIAL_GRADIENT
BEGIN_UNIFORMS
UNIFORM(96, vec4 color1);
UNIFORM(112, vec4 color2);
END_UNIFORMS
#endif
#if MATERIAL_TEXTURE
SAMPLER(0, tex);
#endif
SAMPLER(1, cover);

VARYING(0, vec2 vCoverUV);
VARYING(1, vec2 vUV);

void main() {
  float c = min(abs(TEXTURE(cover, vCoverUV).r), 1.0);
#if MATERIAL_COLOR
  FRAG_COLOR = color * c;
#endif
#if MATERIAL_GRADIENT
  FRAG_COLOR = mix(color1, color2, clamp(vUV.x, 0.0, 1.0)) * c;
#endif
#if MATERIAL_TEXTURE
  FRAG_COLOR = TEXTURE(tex, vUV) * c;
#endif
}
