// The material's colour times the op's opacity (linear, premultiplied).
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

VARYING(0, vec2 vUV);
VARYING(1, float vOpacity);

void main() {
#if MATERIAL_COLOR
  FRAG_COLOR = color * vOpacity;
#endif
#if MATERIAL_GRADIENT
  FRAG_COLOR = mix(color1, color2, clamp(vUV.x, 0.0, 1.0)) * vOpacity;
#endif
#if MATERIAL_TEXTURE
  FRAG_COLOR = TEXTURE(tex, vUV) * vOpacity;
#endif
}
