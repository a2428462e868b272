// Each vehicle model's usual colour combinations, loaded from the game's colour table.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Engine/FileSystem.h"

struct tVehicleColourDefinition
{
	bool m_bRGB = false;
	int32_t m_rgiColours[4] = {0, 0, 0, 0};
};

class CVehicleColours
{
public:
	typedef std::vector<tVehicleColourDefinition> tDefinitions;

	// The model's list; a model seen for the first time gets an empty one.
	tDefinitions& FindDefinitions(uint32_t uiModel);
	void Clear() { m_Models.clear(); }
	size_t GetModelCount() const { return m_Models.size(); }

	// The table file of a game id, or null for a game without one.
	static const char* GetTablePath(int iGameId);
	// Reads the game's table; false (after logging why) when there is none or it cannot be opened.
	bool Load(Astrel3D::CFileSystem* pFileSystem, int iGameId);
	// Reads table text from a stream; malformed lines are reported and skipped.
	void LoadFromStream(Astrel3D::Stream* pStream);

private:
	std::unordered_map<uint32_t, std::unique_ptr<tDefinitions>> m_Models;
};
