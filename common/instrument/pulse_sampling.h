#pragma once
// Sampling phases per point for a pulse on a raster of taktNs: a pulse shorter than two points is sampled
// finer (the phases doubled) while the range still fits the board's record.
int SerialForPulse(double pulseNs, double taktNs, double rangeNs, int serial);
