/*
 * Program entry: runs the service process entry and returns its exit code.
 */
#include "service/service_run.h"

int main() {
  return norvale::run_process_entry();
}
