/*
 * Converts segments of gathered planes to 8-bit sRGB in closed form. The base SegmentConverter
 * answers both kinds of call with black. LabConverter overrides only the 8- and 16-bit path, and
 * LinearPrimariesConverter only the float path with a fixed 3x3 matrix. Both hold only state set
 * when built, and the factories hand them out as shared const pointers, so one converter can serve
 * calls from several threads.
 */
#include "psd/segment_converters.h"

#include <cmath>
#include <cstring>

#include "psd/sample_conversions.h"

// A converter is given the planes of the depth it was made for; the other
// kind gives black.
void SegmentConverter::convert(const uint16_t* const[kPlaneCount], size_t n, uint8_t* red,
                               uint8_t* green, uint8_t* blue) const {
  std::memset(red, 0, n);
  std::memset(green, 0, n);
  std::memset(blue, 0, n);
}

void SegmentConverter::convertFloats(const uint32_t* const[3], size_t n, uint8_t* red,
                                     uint8_t* green, uint8_t* blue) const {
  std::memset(red, 0, n);
  std::memset(green, 0, n);
  std::memset(blue, 0, n);
}

namespace {

// The inverse of the Lab f function: the cube above 6/29, a line of slope 3δ² below it. Both give
// 216/24389 at t = 6/29, so the curve is continuous.
double inverseLabCurve(double t) {
  constexpr double kDelta = 6.0 / 29.0;
  return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}

// NaN and values at or below 0 give 0, values at or above 1 give 255, and values between go
// through the sRGB curve and are rounded half up.
uint8_t encodeSrgb(double linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  return uint8_t(std::floor(srgbCurve(linear) * 255 + 0.5));
}

class LabConverter : public SegmentConverter {
 public:
  // Any depth other than sixteen is scaled as 8 bits.
  explicit LabConverter(SampleBits bits) : sixteen_(bits == SampleBits::kSixteen) {}

  void convert(const uint16_t* const planes[kPlaneCount], size_t n, uint8_t* red, uint8_t* green,
               uint8_t* blue) const override {
    // The ICC D50 white, and XYZ (D50) to linear sRGB: the sRGB primaries
    // and D65 white adapted to D50 by Bradford, inverted.
    constexpr double kWhiteX = 0.9642, kWhiteZ = 0.8249;
    constexpr double kToSrgb[3][3] = {{3.1341863642, -1.6172089590, -0.4906940640},
                                      {-0.9787485042, 1.9161300968, 0.0334333992},
                                      {0.0719639278, -0.2289938735, 1.4057537329}};
    for (size_t i = 0; i < n; ++i) {
      double l, a, b;
      if (sixteen_) {
        // For example, at 16 bits L 65535 is 100, and a of 32768 is 0 while a of 0 is -128. At 8
        // bits a of 0 is -128 and 255 is 127.
        l = 100.0 * planes[0][i] / 65535;
        a = (double(planes[1][i]) - 32768) / 256;
        b = (double(planes[2][i]) - 32768) / 256;
      } else {
        l = 100.0 * planes[0][i] / 255;
        a = double(planes[1][i]) - 128;
        b = double(planes[2][i]) - 128;
      }
      // For L = 100 and a = b = 0: fy = 1, so XYZ is the white (0.9642, 1, 0.8249). Each matrix
      // row then sums to about 1, giving 255 in every output. L = 0 gives fy = 16/116, which is
      // below 6/29, so the linear branch yields 0 and the result is black.
      const double fy = (l + 16) / 116;
      const double x = kWhiteX * inverseLabCurve(fy + a / 500);
      const double y = inverseLabCurve(fy);
      const double z = kWhiteZ * inverseLabCurve(fy - b / 200);
      red[i] = encodeSrgb(kToSrgb[0][0] * x + kToSrgb[0][1] * y + kToSrgb[0][2] * z);
      green[i] = encodeSrgb(kToSrgb[1][0] * x + kToSrgb[1][1] * y + kToSrgb[1][2] * z);
      blue[i] = encodeSrgb(kToSrgb[2][0] * x + kToSrgb[2][1] * y + kToSrgb[2][2] * z);
    }
  }

 private:
  bool sixteen_;
};

}  // namespace

std::shared_ptr<const SegmentConverter> labConverter(SampleBits bits) {
  return std::make_shared<LabConverter>(bits);
}

namespace {

// A 32-bit sample as a linear value: NaN 0, clamped to 0..1.
double clampedLinear(uint32_t bits) {
  if (bits >= 0x7F800001u) return 0;  // NaN of either sign, and every negative
  // Every positive value from 1.0 up to infinity.
  if (bits >= 0x3F800000u) return 1;
  return double(floatOf(bits));
}

class LinearPrimariesConverter : public SegmentConverter {
 public:
  // The matrix is copied, so the caller's array need not outlive the converter.
  explicit LinearPrimariesConverter(const double (&toLinearSrgb)[3][3]) {
    std::memcpy(m_, toLinearSrgb, sizeof m_);
  }

  void convertFloats(const uint32_t* const planes[3], size_t n, uint8_t* red, uint8_t* green,
                     uint8_t* blue) const override {
    for (size_t i = 0; i < n; ++i) {
      const double r = clampedLinear(planes[0][i]);
      const double g = clampedLinear(planes[1][i]);
      const double b = clampedLinear(planes[2][i]);
      // A matrix product can fall outside 0..1; linearDoubleToEight clips it and treats NaN as 0.
      red[i] = linearDoubleToEight(m_[0][0] * r + m_[0][1] * g + m_[0][2] * b);
      green[i] = linearDoubleToEight(m_[1][0] * r + m_[1][1] * g + m_[1][2] * b);
      blue[i] = linearDoubleToEight(m_[2][0] * r + m_[2][1] * g + m_[2][2] * b);
    }
  }

 private:
  double m_[3][3];
};

}  // namespace

std::shared_ptr<const SegmentConverter> linearPrimariesConverter(const double (&toLinearSrgb)[3][3]) {
  return std::make_shared<LinearPrimariesConverter>(toLinearSrgb);
}
