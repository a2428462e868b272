/*
 * Reads a per-game text table of vehicle colour definitions into lists keyed by model number. Load
 * picks the table path from the game id, opens it through the file system and hands the stream to
 * LoadFromStream. LoadFromStream parses each line and appends one definition to that model's list
 * through FindDefinitions, so a model can collect several definitions.
 */
#include "Server/VehicleColours.h"

#include <cstdio>

#include "Engine/Context.h"
#include "Engine/TextReader.h"

using namespace Astrel3D;

// Creates the model's list on first lookup, so callers always get a usable reference: the
// subscript yields an empty pointer for a model not yet seen, and that pointer is filled.
CVehicleColours::tDefinitions& CVehicleColours::FindDefinitions(uint32_t uiModel)
{
	std::unique_ptr<tDefinitions>& pList = m_Models[uiModel];
	if (!pList)
		pList.reset(new tDefinitions());
	return *pList;
}

const char* CVehicleColours::GetTablePath(int iGameId)
{
	// Game ids without a table, such as 4, give nullptr, which Load reports as a failure.
	switch (iGameId)
	{
	case 1: return "/vehiclecolours.conf";
	case 2: return "/vehiclecolours_vc.conf";
	case 3: return "/vehiclecolours_sa.conf";
	case 5: return "/vehiclecolours_iv.conf";
	default: return nullptr;
	}
}

void CVehicleColours::LoadFromStream(Stream* pStream)
{
	CTextReader reader(pStream);
	// 128 bytes a line: a longer line ends the table there.
	char szLine[128];
	int iLine = 0;
	while (reader.ReadLine(szLine, sizeof(szLine)))
	{
		++iLine;
		if (szLine[0] == '\0' || szLine[0] == '#' || szLine[0] == '\r' || szLine[0] == '\n')
			continue;
		int iModel = 0, rgiColours[4] = {0, 0, 0, 0};
		// The model comes first, then up to four colours. A line with a model and two colours
		// reads as 3, and the colours it lacks stay 0: "90 1 2" gives model 90 with colours 1, 2,
		// 0, 0.
		int iRead = sscanf(szLine, "%d %d %d %d %d", &iModel, &rgiColours[0], &rgiColours[1], &rgiColours[2], &rgiColours[3]);
		if (iRead < 3)
		{
			if (GGlobal.m_pContext)
				GGlobal.m_pContext->LogWarn("vehiclecolours.conf[%d] - bad syntax '%s'", iLine, CleanLogText(szLine).c_str());
			continue;
		}
		tVehicleColourDefinition definition;
		for (int i = 0; i < 4; ++i)
			definition.m_rgiColours[i] = rgiColours[i] & 0xFF;
		FindDefinitions(static_cast<uint32_t>(iModel)).push_back(definition);
	}
}

bool CVehicleColours::Load(CFileSystem* pFileSystem, int iGameId)
{
	const char* szPath = GetTablePath(iGameId);
	Strong<Stream> pStream;
	if (szPath && pFileSystem)
		pStream.New(pFileSystem->Open(szPath, false));
	// Reached when the game id has no table, when no file system is given, or when the open gives
	// no stream.
	if (pStream.IsNull())
	{
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogError("Failed to load vehicle colours!");
		return false;
	}
	LoadFromStream(pStream);
	return true;
}
