// Multiplied into the region by the blend state (destination colour, zero).
SAMPLER(0, cover);

VARYING(0, vec2 vUV);

void main() {
  FRAG_COLOR = vec4(abs(TEXTURE(cover, vUV).r), 0.0, 0.0, 0.0);
}
