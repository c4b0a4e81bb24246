#pragma once

#include <vector>

namespace vexalo {

// One pixel taken into a cluster fit.
struct ClusterSample {
    double x = 0.0;          // column offset from the star
    double y = 0.0;          // row offset from the star
    double value = 0.0;      // pixel value over its noise (standard deviation)
    double root = 0.0;       // 1 / the noise of the value
    double logRadius = 0.0;  // ln(r / reference radius)
};

// The samples of one ring and one arm of a cluster: samples [begin, end) of the sample list.
// Each block has a background and spike amplitudes of its own.
struct SampleBlock {
    int begin = 0;
    int end = 0;
};

// The lines of a cluster of spikes whose directions are tied to one another by the mask. Spike
// s runs along the polar angle angle + relativeAngle[s] (radians, +pi/2 = down the image) at
// the distance offset[s] from the star along its left normal (-sin, cos); across the line its
// light is a Gaussian whose width at radius r is exp(logWidth[s]) (r / reference)^growth.
struct ClusterLines {
    double angle = 0.0;
    std::vector<double> offsets;
    std::vector<double> logWidths;
    double growth = 1.0;
};

struct ClusterFitResult {
    ClusterLines lines;
    bool converged = false;
    int evaluations = 0;
    double chiSquare = 0.0;  // weighted residual sum of squares
    int samples = 0;
    int blocks = 0;
    // Per spike: the signal-to-noise ratio of its amplitude over every block.
    std::vector<double> signalToNoise;
};

// Fits the lines of one cluster jointly over many rings by separable least squares: for each
// trial of the lines, the background and the amplitude of every spike in every block (ring and
// arm) follow exactly from linear least squares, and Levenberg-Marquardt (Eigen) moves the
// lines, with the Jacobian of the projected problem in Kaufman's form.
class CSpikeClusterFit {
public:
    CSpikeClusterFit(std::vector<double> relativeAngles, std::vector<ClusterSample> samples,
                     std::vector<SampleBlock> blocks);

    ClusterFitResult Fit(const ClusterLines& start) const;

    int SpikeCount() const { return static_cast<int>(m_relativeAngles.size()); }
    int ParameterCount() const { return 2 * SpikeCount() + 2; }

private:
    class Residuals;

    // One Levenberg-Marquardt fit over every block.
    ClusterFitResult FitAll(const ClusterLines& start) const;

    std::vector<double> m_relativeAngles;
    std::vector<ClusterSample> m_samples;
    std::vector<SampleBlock> m_blocks;
};

}  // namespace vexalo
