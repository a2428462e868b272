// Watches the files running resources are made of (inotify, Linux) and says which resources
// changed once their writes have settled. Polled from the main loop; it never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Astrel3D {

class CResourceWatcher
{
public:
	// One folder is one inotify watch: the system's are few (8,192 by default, for all programs).
	static constexpr size_t MAX_FOLDERS = 256;
	// Writes this close together are one change: editors and copies write in bursts.
	static constexpr uint64_t SETTLE_MS = 300;
	// A file written without pause still restarts its resource this long after the first write.
	static constexpr uint64_t LONGEST_WAIT_MS = 2000;

	CResourceWatcher();
	~CResourceWatcher();
	CResourceWatcher(const CResourceWatcher&) = delete;
	CResourceWatcher& operator=(const CResourceWatcher&) = delete;

	// False when the system gives no inotify (the reason is in GetError).
	bool IsAvailable() const { return m_iFd >= 0; }
	const std::string& GetError() const { return m_strError; }

	// One file to watch: its host path (links already resolved) and its name in messages.
	struct tFile
	{
		std::string m_strHostPath;
		std::string m_strName;
	};
	// Replaces what is watched for the key. Folders are watched, not files, so a file an editor
	// replaces by renaming is still seen; other names in those folders are ignored. False, with
	// the reason, when some file could not be watched (the others are).
	bool Watch(const std::string& strKey, const std::vector<tFile>& files, std::string& strError);
	void Unwatch(const std::string& strKey);
	bool IsWatching(const std::string& strKey) const { return m_Keys.count(strKey) != 0; }
	size_t GetFolderCount() const { return m_Folders.size(); }

	struct tChange
	{
		std::string m_strKey;
		// The changed files' names, in the order they first changed.
		std::vector<std::string> m_Files;
	};
	// Takes what the system reported since the last call; gives the keys whose changes have
	// settled (nothing new for SETTLE_MS, or LONGEST_WAIT_MS since the first).
	std::vector<tChange> Poll(uint64_t ullNowMs);

private:
	struct tFolder
	{
		std::string m_strPath;
		// Watched names in the folder, each with the keys (and their names for it) that watch it.
		std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_Names;
	};
	struct tPending
	{
		uint64_t m_ullFirst = 0;
		uint64_t m_ullLast = 0;
		std::vector<std::string> m_Files;
	};

	void Changed(const std::string& strKey, const std::string& strName, uint64_t ullNowMs);
	void DropFolder(int iWatch);

	int m_iFd = -1;
	std::string m_strError;
	std::map<int, tFolder> m_Folders;
	// Per key, the watches it takes part in.
	std::map<std::string, std::vector<int>> m_Keys;
	std::map<std::string, tPending> m_Pending;
};

}
