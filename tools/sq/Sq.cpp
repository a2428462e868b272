// sq: runs a Squirrel script file and prints what it prints; errors go to standard error with
// the file and line, and the exit code is 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Squirrel/SqStdLib.h"
#include "Squirrel/SqVM.h"

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		fprintf(stderr, "usage: sq FILE.nut\n");
		return 2;
	}
	std::ifstream file(argv[1], std::ios::binary);
	if (!file)
	{
		fprintf(stderr, "sq: cannot open %s\n", argv[1]);
		return 2;
	}
	std::string strSource((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	Squirrel::SqVM vm;
	Squirrel::RegisterMathLib(vm);
	Squirrel::RegisterStringLib(vm);
	Squirrel::RegisterSystemLib(vm, true);
	Squirrel::RegisterBlobLib(vm);
	Squirrel::RegisterIoLib(vm, true);
	if (!vm.Run(strSource, argv[1]))
	{
		fflush(stdout);
		fprintf(stderr, "%s\n", vm.GetError().c_str());
		return 1;
	}
	return 0;
}
