/*
 * Checks the exact text CMetricsWriter builds: HELP and TYPE lines, labelled samples, escaping of
 * backslash, quote and newline, the largest uint64, +Inf and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Server/MetricsWriter.h"

TEST(MetricsWriter, WritesFamiliesSamplesAndEscapedLabels)
{
	CMetricsWriter out;
	out.Family("a_total", "counter", "Line one\nwith \\ in it.");
	out.Sample("a_total", {{"resource", "x\"y\\z\nw"}, {"engine", "Lua"}}, static_cast<uint64_t>(18446744073709551615ull));
	out.Sample("b", 0.25);
	out.Sample("c", std::numeric_limits<double>::infinity());
	out.Sample("d", std::nan(""));
	EXPECT_EQ(out.GetText(),
		"# HELP a_total Line one\\nwith \\\\ in it.\n"
		"# TYPE a_total counter\n"
		"a_total{resource=\"x\\\"y\\\\z\\nw\",engine=\"Lua\"} 18446744073709551615\n"
		"b 0.25\n"
		"c +Inf\n"
		"d NaN\n");
}
