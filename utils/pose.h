// Pose: a robot pose, position (x, y, z) and rotation (rx, ry, rz), as six
// doubles held exactly as given (no units, ranges or normalisation; NaN,
// infinities and negative zero included).
//
// A Pose is a plain immutable value: its fields are set by the constructor
// and only read afterwards, through the accessors. It owns no resources and
// is copied field by field. Concurrent reads of one Pose are safe.
#ifndef KELVO_UTILS_POSE_H_
#define KELVO_UTILS_POSE_H_

class Pose {
 public:
  // Stores each argument unchanged in the field of the same name.
  Pose(double x, double y, double z, double rx, double ry, double rz);

  double x() const { return x_; }
  double y() const { return y_; }
  double z() const { return z_; }
  double rx() const { return rx_; }
  double ry() const { return ry_; }
  double rz() const { return rz_; }

  // Writes "x(<x>), y(<y>), z(<z>), rx(<rx>), ry(<ry>), rz(<rz>)" and a line
  // feed to std::cout, each number in the stream's current format state,
  // which is neither changed nor restored. Does not flush and does not test
  // the stream: on a failed stream the line is lost silently. Takes no lock,
  // so lines printed from several threads at once may interleave.
  void print() const;

 private:
  double x_;
  double y_;
  double z_;
  double rx_;
  double ry_;
  double rz_;
};

#endif  // KELVO_UTILS_POSE_H_
