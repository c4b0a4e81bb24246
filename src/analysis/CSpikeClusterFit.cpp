#include "analysis/CSpikeClusterFit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <unsupported/Eigen/LevenbergMarquardt>
#include <utility>

namespace vexalo {

namespace {

// At most three spikes in a cluster: a background and three amplitudes per block, eight line
// parameters.
constexpr int kMaxLinear = 4;
constexpr int kMaxParameters = 8;
using LinearMatrix =
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMaxLinear, kMaxLinear>;
using LinearVector = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kMaxLinear, 1>;
using ParameterRows =
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMaxLinear, kMaxParameters>;

// A ridge this small against the diagonal keeps a block solvable when a spike lies wholly
// outside it (its column is all but zero) without moving any well-determined amplitude.
constexpr double kRidge = 1e-10;

constexpr int kMaxEvaluations = 300;
constexpr double kNegligibleExponent = 32.0;
// A fit over more blocks than this first converges on every few of them, then refines on all:
// the same optimum in far fewer evaluations of the whole set.
constexpr int kCoarseBlocks = 48;

struct SpikeGeometry {
    double nx;  // left normal
    double ny;
    double ux;  // direction
    double uy;
    double offset;
    double width;  // at the reference radius
};

// The QR factorisation of the Jacobian that Eigen's Levenberg-Marquardt works with, handing out
// its R factor as the square triangle that the solver reads. With the solver's own choice, R
// stays as tall as the Jacobian (one row per pixel) and is copied in full on every trial step,
// which costs more than the step itself.
class CompactQR {
public:
    using MatrixType = Eigen::MatrixXd;
    using PermutationType = Eigen::ColPivHouseholderQR<Eigen::MatrixXd>::PermutationType;
    using StorageIndex = PermutationType::StorageIndex;
    using Scalar = double;

    explicit CompactQR(const Eigen::MatrixXd& jacobian)
        : m_qr(jacobian),
          m_r(m_qr.matrixQR()
                  .topLeftCorner(jacobian.cols(), jacobian.cols())
                  .triangularView<Eigen::Upper>()) {}

    Eigen::ComputationInfo info() const { return m_qr.info(); }
    const Eigen::MatrixXd& matrixR() const { return m_r; }
    const PermutationType& colsPermutation() const { return m_qr.colsPermutation(); }
    Eigen::Index rank() const { return m_qr.rank(); }
    auto matrixQ() const { return m_qr.householderQ(); }

private:
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> m_qr;
    Eigen::MatrixXd m_r;
};

}  // namespace

class CSpikeClusterFit::Residuals : public Eigen::DenseFunctor<double> {
public:
    using QRSolver = CompactQR;

    explicit Residuals(const CSpikeClusterFit& fit)
        : Eigen::DenseFunctor<double>(fit.ParameterCount(), static_cast<int>(fit.m_samples.size())),
          m_fit(fit),
          m_spikes(fit.SpikeCount()) {}

    int operator()(const Eigen::VectorXd& p, Eigen::VectorXd& residuals) const {
        Evaluate(p, &residuals, nullptr, nullptr);
        return 0;
    }

    int df(const Eigen::VectorXd& p, Eigen::MatrixXd& jacobian) const {
        Evaluate(p, nullptr, &jacobian, nullptr);
        return 0;
    }

    // The weighted mean amplitude of each spike over the blocks, divided by its standard error.
    std::vector<double> SignalToNoise(const Eigen::VectorXd& p) const {
        std::vector<double> sums(2 * static_cast<std::size_t>(m_spikes), 0.0);
        Evaluate(p, nullptr, nullptr, &sums);
        std::vector<double> ratios(static_cast<std::size_t>(m_spikes), 0.0);
        for (int s = 0; s < m_spikes; ++s) {
            const double precision = sums[2 * s + 1];
            if (precision > 0.0) {
                ratios[s] = sums[2 * s] / std::sqrt(precision);
            }
        }
        return ratios;
    }

private:
    std::vector<SpikeGeometry> Geometry(const Eigen::VectorXd& p) const {
        std::vector<SpikeGeometry> spikes(static_cast<std::size_t>(m_spikes));
        for (int s = 0; s < m_spikes; ++s) {
            const double angle = p[0] + m_fit.m_relativeAngles[s];
            const double c = std::cos(angle);
            const double sn = std::sin(angle);
            spikes[s] = {-sn, c, c, sn, p[1 + s], std::exp(p[1 + m_spikes + s])};
        }
        return spikes;
    }

    // One pass over the blocks: the residuals, or the Jacobian, or the amplitude sums
    // (sum of A / var and of 1 / var per spike) for the signal-to-noise ratio.
    void Evaluate(const Eigen::VectorXd& p, Eigen::VectorXd* residuals, Eigen::MatrixXd* jacobian,
                  std::vector<double>* amplitudeSums) const {
        const std::vector<SpikeGeometry> spikes = Geometry(p);
        const double growth = p[2 * m_spikes + 1];
        const int k = m_spikes + 1;
        const int n = m_fit.ParameterCount();
        std::vector<double> basis;       // per sample: the k basis values, weighted
        std::vector<double> terms;       // per sample and spike: g t / sigma^2, g t^2 / sigma^2
        std::vector<double> along;       // per sample and spike: distance along the spike
        std::vector<double> derivative;  // per sample: the model's derivatives, weighted
        for (const SampleBlock& block : m_fit.m_blocks) {
            const int count = block.end - block.begin;
            basis.assign(static_cast<std::size_t>(count) * k, 0.0);
            if (jacobian != nullptr) {
                terms.assign(static_cast<std::size_t>(count) * m_spikes * 2, 0.0);
                along.assign(static_cast<std::size_t>(count) * m_spikes, 0.0);
            }
            LinearMatrix normal = LinearMatrix::Zero(k, k);
            LinearVector rhs = LinearVector::Zero(k);
            for (int i = 0; i < count; ++i) {
                const ClusterSample& sample = m_fit.m_samples[block.begin + i];
                const double root = sample.root;
                double* phi = &basis[static_cast<std::size_t>(i) * k];
                phi[0] = root;
                const double scale = std::exp(growth * sample.logRadius);
                for (int s = 0; s < m_spikes; ++s) {
                    const SpikeGeometry& g = spikes[s];
                    const double t = sample.x * g.nx + sample.y * g.ny - g.offset;
                    const double sigma = g.width * scale;
                    const double inverseVariance = 1.0 / (sigma * sigma);
                    const double exponent = 0.5 * t * t * inverseVariance;
                    // Beyond this the Gaussian is below 1e-14 of its peak: nothing.
                    const double value = exponent < kNegligibleExponent ? std::exp(-exponent) : 0.0;
                    phi[1 + s] = root * value;
                    if (jacobian != nullptr) {
                        const std::size_t at = (static_cast<std::size_t>(i) * m_spikes + s) * 2;
                        terms[at] = value * t * inverseVariance;
                        terms[at + 1] = value * t * t * inverseVariance;
                        along[static_cast<std::size_t>(i) * m_spikes + s] =
                            sample.x * g.ux + sample.y * g.uy;
                    }
                }
                const double y = sample.value;
                for (int a = 0; a < k; ++a) {
                    rhs[a] += phi[a] * y;
                    for (int b = 0; b <= a; ++b) {
                        normal(a, b) += phi[a] * phi[b];
                    }
                }
            }
            for (int a = 0; a < k; ++a) {
                for (int b = 0; b < a; ++b) {
                    normal(b, a) = normal(a, b);
                }
            }
            for (int a = 0; a < k; ++a) {
                normal(a, a) += kRidge * normal(a, a) + 1e-300;
            }
            const Eigen::LDLT<LinearMatrix> solver(normal);
            const LinearVector c = solver.solve(rhs);

            if (residuals != nullptr) {
                for (int i = 0; i < count; ++i) {
                    const ClusterSample& sample = m_fit.m_samples[block.begin + i];
                    const double* phi = &basis[static_cast<std::size_t>(i) * k];
                    double model = 0.0;
                    for (int a = 0; a < k; ++a) {
                        model += phi[a] * c[a];
                    }
                    (*residuals)[block.begin + i] = sample.value - model;
                }
            }
            if (amplitudeSums != nullptr) {
                const LinearMatrix covariance = solver.solve(LinearMatrix::Identity(k, k));
                for (int s = 0; s < m_spikes; ++s) {
                    const double variance = covariance(1 + s, 1 + s);
                    if (variance > 0.0 && std::isfinite(variance)) {
                        (*amplitudeSums)[2 * s] += c[1 + s] / variance;
                        (*amplitudeSums)[2 * s + 1] += 1.0 / variance;
                    }
                }
            }
            if (jacobian != nullptr) {
                // The weighted derivatives of the model with the amplitudes held, then their
                // part outside the span of the block's basis (Kaufman's Jacobian).
                derivative.assign(static_cast<std::size_t>(count) * n, 0.0);
                ParameterRows projected = ParameterRows::Zero(k, n);
                for (int i = 0; i < count; ++i) {
                    const ClusterSample& sample = m_fit.m_samples[block.begin + i];
                    double* d = &derivative[static_cast<std::size_t>(i) * n];
                    for (int s = 0; s < m_spikes; ++s) {
                        const std::size_t at = (static_cast<std::size_t>(i) * m_spikes + s) * 2;
                        const double amplitude = c[1 + s] * sample.root;
                        const double dOffset = amplitude * terms[at];
                        const double dWidth = amplitude * terms[at + 1];
                        d[0] += dOffset * along[static_cast<std::size_t>(i) * m_spikes + s];
                        d[1 + s] = dOffset;
                        d[1 + m_spikes + s] = dWidth;
                        d[n - 1] += dWidth * sample.logRadius;
                    }
                    const double* phi = &basis[static_cast<std::size_t>(i) * k];
                    for (int a = 0; a < k; ++a) {
                        for (int j = 0; j < n; ++j) {
                            projected(a, j) += phi[a] * d[j];
                        }
                    }
                }
                const ParameterRows coefficients = solver.solve(projected);
                for (int i = 0; i < count; ++i) {
                    const double* phi = &basis[static_cast<std::size_t>(i) * k];
                    const double* d = &derivative[static_cast<std::size_t>(i) * n];
                    for (int j = 0; j < n; ++j) {
                        double inSpan = 0.0;
                        for (int a = 0; a < k; ++a) {
                            inSpan += phi[a] * coefficients(a, j);
                        }
                        (*jacobian)(block.begin + i, j) = inSpan - d[j];
                    }
                }
            }
        }
    }

    const CSpikeClusterFit& m_fit;
    int m_spikes;
};

CSpikeClusterFit::CSpikeClusterFit(std::vector<double> relativeAngles,
                                   std::vector<ClusterSample> samples,
                                   std::vector<SampleBlock> blocks)
    : m_relativeAngles(std::move(relativeAngles)),
      m_samples(std::move(samples)),
      m_blocks(std::move(blocks)) {}

ClusterFitResult CSpikeClusterFit::Fit(const ClusterLines& start) const {
    const int stride = static_cast<int>(m_blocks.size()) / kCoarseBlocks;
    if (stride < 2) {
        return FitAll(start);
    }
    // About every stride-th ring, both arms: the blocks run ring by ring, arm 0 before arm 1.
    std::vector<ClusterSample> samples;
    std::vector<SampleBlock> blocks;
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        const int ringOfBlock = static_cast<int>(b) / 2;
        if (ringOfBlock % stride != 0) {
            continue;
        }
        const SampleBlock& block = m_blocks[b];
        const int begin = static_cast<int>(samples.size());
        samples.insert(samples.end(), m_samples.begin() + block.begin,
                       m_samples.begin() + block.end);
        blocks.push_back({begin, static_cast<int>(samples.size())});
    }
    const CSpikeClusterFit coarse(m_relativeAngles, std::move(samples), std::move(blocks));
    const ClusterFitResult first = coarse.FitAll(start);
    if (!first.converged) {
        return FitAll(start);
    }
    ClusterFitResult result = FitAll(first.lines);
    result.evaluations += first.evaluations;
    return result;
}

ClusterFitResult CSpikeClusterFit::FitAll(const ClusterLines& start) const {
    ClusterFitResult result;
    result.lines = start;
    result.samples = static_cast<int>(m_samples.size());
    result.blocks = static_cast<int>(m_blocks.size());
    const int spikes = SpikeCount();
    const int n = ParameterCount();
    if (spikes < 1 || spikes + 1 > kMaxLinear || n > kMaxParameters ||
        result.samples <= n + result.blocks * (spikes + 1)) {
        return result;
    }
    Eigen::VectorXd p(n);
    p[0] = start.angle;
    for (int s = 0; s < spikes; ++s) {
        p[1 + s] = start.offsets[s];
        p[1 + spikes + s] = start.logWidths[s];
    }
    p[n - 1] = start.growth;

    Residuals residuals(*this);
    Eigen::LevenbergMarquardt<Residuals> solver(residuals);
    solver.setMaxfev(kMaxEvaluations);
    solver.setXtol(1e-7);
    solver.setFtol(1e-10);
    const Eigen::LevenbergMarquardtSpace::Status status = solver.minimize(p);
    result.evaluations = static_cast<int>(solver.nfev());
    result.converged =
        status == Eigen::LevenbergMarquardtSpace::RelativeReductionTooSmall ||
        status == Eigen::LevenbergMarquardtSpace::RelativeErrorTooSmall ||
        status == Eigen::LevenbergMarquardtSpace::RelativeErrorAndReductionTooSmall ||
        status == Eigen::LevenbergMarquardtSpace::CosinusTooSmall ||
        status == Eigen::LevenbergMarquardtSpace::FtolTooSmall ||
        status == Eigen::LevenbergMarquardtSpace::XtolTooSmall ||
        status == Eigen::LevenbergMarquardtSpace::GtolTooSmall;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(p[i])) {
            result.converged = false;
        }
    }
    result.lines.angle = p[0];
    for (int s = 0; s < spikes; ++s) {
        result.lines.offsets[s] = p[1 + s];
        result.lines.logWidths[s] = p[1 + spikes + s];
    }
    result.lines.growth = p[n - 1];
    Eigen::VectorXd values(result.samples);
    residuals(p, values);
    result.chiSquare = values.squaredNorm();
    result.signalToNoise = residuals.SignalToNoise(p);
    return result;
}

}  // namespace vexalo
