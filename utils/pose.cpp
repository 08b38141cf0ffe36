#include "utils/pose.h"

#include <iostream>

Pose::Pose(double x, double y, double z, double rx, double ry, double rz)
    : x_(x), y_(y), z_(z), rx_(rx), ry_(ry), rz_(rz) {}

void Pose::print() const {
  // "\n" rather than std::endl: the line is not flushed, so printing many
  // poses to a file or a pipe costs no system call each.
  std::cout << "x(" << x_ << "), y(" << y_ << "), z(" << z_ << "), rx(" << rx_ << "), ry(" << ry_
            << "), rz(" << rz_ << ")\n";
}
