// A position in the 3D sound space: three 32-bit floats.
#pragma once

struct Vector3D {
    float x = 0;
    float y = 0;
    float z = 0;
};
