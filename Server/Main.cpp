// Entry point: builds the context and the server, starts it, runs the loop, tears down.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <enet/enet.h>

#include "Engine/Context.h"
#include "Engine/FileSystem.h"
#include "Scripting/CommandHandlers.h"
#include "Server/BuiltinArchive.h"
#include "Server/CommandLine.h"
#include "Server/GTAServer.h"
#include "Server/SignalHandlers.h"

using namespace Astrel3D;

// Waits for one key press, then the caller exits with code 1.
static int FailureExit(std::unique_ptr<CGTAServer>& pServer, std::unique_ptr<Context>& pContext)
{
	// Nobody to press a key under a service manager or a pipe.
	if (!isatty(STDIN_FILENO))
	{
		pServer.reset();
		pContext.reset();
		return 1;
	}
	printf("Press any key to continue ...");
	fflush(stdout);
	termios oldSettings;
	bool bHaveSettings = tcgetattr(STDIN_FILENO, &oldSettings) >= 0;
	if (!bHaveSettings)
		perror("tcsetattr()");
	termios rawSettings = oldSettings;
	if (bHaveSettings)
	{
		rawSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
		rawSettings.c_cc[VMIN] = 1;
		rawSettings.c_cc[VTIME] = 0;
		if (tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings) < 0)
			perror("tcsetattr ICANON");
	}
	char c;
	if (read(STDIN_FILENO, &c, 1) < 0)
		perror("read()");
	if (bHaveSettings && tcsetattr(STDIN_FILENO, TCSADRAIN, &oldSettings) < 0)
		perror("tcsetattr ~ICANON");
	printf("\n");
	fflush(stdout);
	pServer.reset();
	pContext.reset();
	return 1;
}

static int Run(int argc, char** argv)
{
	_GSetAsserts(false);

	curl_global_init(CURL_GLOBAL_ALL);
	atexit(curl_global_cleanup);
	atexit(enet_deinitialize);

	std::unique_ptr<Context> pContext(new Context("%d/%m/%Y - %X"));
	pContext->Initialise();
	// A peer or a script repeating itself must not flood the log.
	pContext->SetFloodGuard(true);
	GGlobal.m_pContext = pContext.get();
	srand(static_cast<unsigned>(time(nullptr)));

	pContext->AddUserAgent((std::string("ZorvikServer/") + SERVER_VERSION).c_str());
	LoadTARArchive(pContext.get());

	std::unique_ptr<CGTAServer> pServer(new CGTAServer(pContext.get()));
	g_pServer = pServer.get();
	CSignalHandlers::Install();

	tCommandLine commandLine = ParseCommandLine(argc, argv);

	if (pServer->LoadConfig(commandLine.m_strConfigPath.c_str()) != CBaseServer::LOADCONFIG_OK)
		return FailureExit(pServer, pContext);

	if (!pServer->ApplyCommandLine(commandLine))
		return FailureExit(pServer, pContext);

	if (!pServer->StartServer())
		return FailureExit(pServer, pContext);

	pServer->GetCommandHandlers()->DoCommandLine(pContext->GetFileSystem());

	if (commandLine.m_bDumpDoc)
		pServer->GetCommandHandlers()->ConsoleCommand("/dumpdoc", nullptr, true);

	if (!commandLine.m_bNoInput)
		pServer->StartInputThread();

	pServer->MainLoop();
	pServer->ShutDown();

	pServer.reset();
	pContext.reset();
	return 0;
}

int main(int argc, char** argv)
{
	try
	{
		return Run(argc, argv);
	}
	catch (const std::exception& e)
	{
		// The server and the context are gone by now; say what happened and fail.
		Context context;
		fprintf(stderr, "Unhandled exception: %s\n", context.ShowExceptionMessage(e, false).c_str());
		return 1;
	}
}
