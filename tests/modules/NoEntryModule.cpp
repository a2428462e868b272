// A library without the module entry point.
extern "C" int NotAModule()
{
	return 1;
}
