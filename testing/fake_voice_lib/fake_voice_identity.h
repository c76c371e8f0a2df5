// Test controls of the fake voice library's identity functions.
#pragma once

namespace cv_testing {

// While held, a raise of an identity's level waits until it is released or a stop of the
// improvement arrives (then it answers 1, as a stopped computation). Released at the start of
// every test that holds it.
void hold_identity_improvement(bool hold);

}  // namespace cv_testing
