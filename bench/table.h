// The benchmark's one table: every figure beside cat's and its target.
#pragma once

#include <string>
#include <vector>

#include "run.h"

struct Row {
  std::string measurement, program, figure, cat, target, result;
};

std::vector<Row> rows_of(const Results& r);

// Prints `rows` as a Markdown table on stdout.
void print_table(const std::vector<Row>& rows);
