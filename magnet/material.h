// The magnet's material: what every field and working point computed from a
// block table takes, carried beside the Magnet from the design or switches.
#pragma once

struct Material {
    // Relative recoil permeability of the blocks: B = mu0 mur H + Br inside
    // them.  At 1 the blocks' field is that of their remanence alone; other
    // values solve the permeable field (magnet/permeable.h).
    double mur = 1.0;
    // Intrinsic coercivity, kA/m: a working point below -hcj demagnetises the
    // block; 0: no check.
    double hcj = 0.0;
};
