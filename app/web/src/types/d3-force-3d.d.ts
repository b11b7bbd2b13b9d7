// The part of d3-force-3d the layout uses: its many-body force over nodes with x, y, z.
declare module "d3-force-3d" {
  export interface Body3D {
    index: number;
    x: number;
    y: number;
    z: number;
    vx: number;
    vy: number;
    vz: number;
  }
  export interface ManyBody3D {
    (alpha: number): void;
    initialize(nodes: Body3D[], random: () => number, dimensions: number): void;
    strength(value: number): ManyBody3D;
    theta(value: number): ManyBody3D;
    distanceMax(value: number): ManyBody3D;
  }
  export function forceManyBody(): ManyBody3D;
}
