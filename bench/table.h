// The benchmark's tables: every figure beside cat's and its target, and
// where each program's CPU goes.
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

// Where the CPU goes: a line for each program, user and system time apart
// beside cat's, and its system calls per block by kind.
void print_cpu_shares(const std::vector<CpuShare>& shares);
