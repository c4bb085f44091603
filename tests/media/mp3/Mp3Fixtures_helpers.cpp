// The MPEG fixtures and oracles, shared with the decoder core's tests.
#include "tests/media/mpeg/MpegFixtures_helpers.cpp"
