// Shaders of the WebGL graph: round glowing points (notes and sparks), links as thin screen-space
// quads, and ripple rings. Sizes are worked out in CSS pixels: `uScale` is pixels per layout
// unit at depth 1 (the zoom in 2-D), `uViewport` the canvas size in CSS pixels.

export const POINT_VERTEX = /* glsl */ `
uniform vec2 uViewport;
uniform float uScale;
uniform float uMinPx;
uniform float uHaloCap;
attribute vec2 corner;
attribute vec3 iPos;
attribute float iSize;
attribute vec3 iColor;
attribute float iBright;
attribute float iGlow;
attribute float iRing;
varying vec2 vOff;
varying vec3 vColor;
varying float vBright;
varying float vRadius;
varying float vGlow;
varying float vRing;
void main() {
  vec4 clip = projectionMatrix * modelViewMatrix * vec4(iPos, 1.0);
  if (iBright <= 0.002 || iSize <= 0.0) { gl_Position = vec4(2.0, 2.0, 2.0, 1.0); return; }
  float r = max(iSize * uScale / clip.w, uMinPx);
  float haloBase = min(iSize, uHaloCap) * uScale / clip.w;
  float glow = iGlow;
  float extent = max(r, haloBase) + glow + (iRing > 0.0 ? r * 0.6 + 4.0 : 0.0) + 1.0;
  clip.xy += corner * extent * 2.0 / uViewport * clip.w;
  gl_Position = clip;
  vOff = corner * extent;
  vColor = iColor;
  vBright = iBright;
  vRadius = r;
  vGlow = glow;
  vRing = iRing;
}
`;

export const POINT_FRAGMENT = /* glsl */ `
uniform float uInk;
varying vec2 vOff;
varying vec3 vColor;
varying float vBright;
varying float vRadius;
varying float vGlow;
varying float vRing;
void main() {
  float d = length(vOff);
  float core = clamp(vRadius + 0.6 - d, 0.0, 1.0);
  float halo = 0.0;
  if (vGlow > 0.0) {
    float t = max(d - vRadius * 0.6, 0.0) / vGlow;
    halo = exp(-t * t * 3.0) * 0.55;
  }
  float ring = 0.0;
  if (vRing > 0.0) {
    float rr = vRadius * (1.2 + 0.4 * vRing) + 2.2;
    ring = clamp(1.0 - abs(d - rr) / 0.9, 0.0, 1.0) * vRing;
  }
  float a = clamp(core + halo * (1.0 - core) + ring, 0.0, 1.0) * vBright;
  if (a <= 0.002) discard;
  if (uInk > 0.5) gl_FragColor = vec4(vColor * min(a, 1.0), min(a, 1.0));
  else gl_FragColor = vec4(vColor, a);
}
`;

export const LINK_VERTEX = /* glsl */ `
uniform vec2 uViewport;
uniform float uWidth;
attribute vec2 corner;
attribute vec3 iA;
attribute vec3 iB;
attribute vec2 iSpan;
attribute vec4 iColor;
varying float vSide;
varying vec4 vColor;
void main() {
  vec4 ca = projectionMatrix * modelViewMatrix * vec4(iA, 1.0);
  vec4 cb = projectionMatrix * modelViewMatrix * vec4(iB, 1.0);
  if (iColor.a <= 0.001 || iSpan.y <= iSpan.x || ca.w <= 0.0 || cb.w <= 0.0) { gl_Position = vec4(2.0, 2.0, 2.0, 1.0); return; }
  vec2 sa = ca.xy / ca.w * uViewport * 0.5;
  vec2 sb = cb.xy / cb.w * uViewport * 0.5;
  vec2 dir = sb - sa;
  float len = length(dir);
  dir = len > 0.0001 ? dir / len : vec2(1.0, 0.0);
  vec2 normal = vec2(-dir.y, dir.x);
  float t = mix(iSpan.x, iSpan.y, corner.x);
  vec4 c = mix(ca, cb, t);
  c.xy += normal * corner.y * (uWidth * 0.5 + 0.5) * 2.0 / uViewport * c.w;
  gl_Position = c;
  vSide = corner.y;
  vColor = iColor;
}
`;

export const LINK_FRAGMENT = /* glsl */ `
uniform float uInk;
varying float vSide;
varying vec4 vColor;
void main() {
  float a = vColor.a * clamp(1.2 - abs(vSide), 0.0, 1.0);
  if (uInk > 0.5) gl_FragColor = vec4(vColor.rgb * a, a);
  else gl_FragColor = vec4(vColor.rgb, a);
}
`;

export const RIPPLE_VERTEX = /* glsl */ `
uniform vec2 uViewport;
attribute vec2 corner;
attribute vec3 iPos;
attribute float iRadius;
attribute vec4 iColor;
attribute float iSeed;
varying vec2 vOff;
varying float vRadius;
varying vec4 vColor;
varying float vSeed;
void main() {
  vec4 clip = projectionMatrix * modelViewMatrix * vec4(iPos, 1.0);
  if (iColor.a <= 0.002) { gl_Position = vec4(2.0, 2.0, 2.0, 1.0); return; }
  float extent = iRadius * 1.2 + 6.0;
  clip.xy += corner * extent * 2.0 / uViewport * clip.w;
  gl_Position = clip;
  vOff = corner * extent;
  vRadius = iRadius;
  vColor = iColor;
  vSeed = iSeed;
}
`;

export const RIPPLE_FRAGMENT = /* glsl */ `
uniform float uInk;
varying vec2 vOff;
varying float vRadius;
varying vec4 vColor;
varying float vSeed;
void main() {
  float angle = atan(vOff.y, vOff.x);
  float jag = 1.0 + 0.05 * sin(angle * 13.0 + vSeed) + 0.03 * sin(angle * 29.0 - vSeed * 2.0);
  float d = length(vOff);
  float ring = clamp(1.0 - abs(d - vRadius * jag) / 1.2, 0.0, 1.0);
  float filament = pow(max(0.0, sin(angle * 21.0 + vSeed * 3.0)), 8.0) * clamp(1.0 - abs(d - vRadius * 0.85) / 5.0, 0.0, 1.0) * 0.5;
  float a = (ring + filament) * vColor.a;
  if (a <= 0.002) discard;
  if (uInk > 0.5) gl_FragColor = vec4(vColor.rgb * a, a);
  else gl_FragColor = vec4(vColor.rgb, a);
}
`;
