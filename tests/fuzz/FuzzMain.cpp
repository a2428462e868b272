// Runs a fuzz target over files and folders of inputs, for builds without libFuzzer:
// the regular test build replays every corpus this way.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size);
// Targets that have one read their options from it, as under libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* pArgc, char*** pArgv);

static int RunFile(const std::string& strPath)
{
	std::ifstream file(strPath, std::ios::binary);
	std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput(data.data(), data.size());
	return 1;
}

static int RunPath(const std::string& strPath)
{
	struct stat st;
	if (stat(strPath.c_str(), &st) != 0)
	{
		fprintf(stderr, "missing input %s\n", strPath.c_str());
		return -1;
	}
	if (!S_ISDIR(st.st_mode))
		return RunFile(strPath);
	// By name, so every replay runs in the same order and inputs named alike run together.
	std::vector<std::string> names;
	DIR* pDir = opendir(strPath.c_str());
	while (dirent* pEntry = pDir ? readdir(pDir) : nullptr)
		if (pEntry->d_name[0] != '.')
			names.push_back(pEntry->d_name);
	if (pDir)
		closedir(pDir);
	std::sort(names.begin(), names.end());
	int iCount = 0;
	for (const std::string& strName : names)
	{
		int iRun = RunPath(strPath + "/" + strName);
		if (iRun < 0)
			return iRun;
		iCount += iRun;
	}
	return iCount;
}

int main(int argc, char** argv)
{
	if (LLVMFuzzerInitialize)
		LLVMFuzzerInitialize(&argc, &argv);
	int iTotal = 0;
	for (int i = 1; i < argc; ++i)
	{
		if (strncmp(argv[i], "--", 2) == 0)
			continue;
		int iRun = RunPath(argv[i]);
		if (iRun < 0)
			return 1;
		iTotal += iRun;
	}
	// The input list itself counts as one more run, so an empty corpus still exercises the target.
	LLVMFuzzerTestOneInput(nullptr, 0);
	printf("%d inputs ran\n", iTotal);
	return iTotal > 0 ? 0 : 1;
}
